/*
 * Checks how a link scheme is registered with the desktop and how an opened link reaches the
 * running copy. The registration tests compare registry values, desktop entries and handler lists
 * as exact text, and one passes the result to the real desktop tools. The handler tests follow a
 * URL from the arguments into log.tet and the urlReceived signal, or through the local server to
 * the first copy, which writes log.txt. XDG_RUNTIME_DIR must be set before a handler is made,
 * because the server's socket is placed there.
 */
#include "app/LinkSchemeHandler.h"
#include "app/SchemeRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each test gets its own runtime directory (where the local server's socket
// lies) and folder for log.tet / log.txt.
class UrlSchemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // After a fatal failure in SetUp, gtest does not run the test body, so the tests can use
        // both folders without checking them.
        ASSERT_TRUE(runtime.isValid() && files.isValid());
        // The sender copy uses the runtime directory of the copy that started it.
        if (!qEnvironmentVariableIsSet("KYREX_TEST_URL_SENDER"))
            qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    // The sender copy creates this folder too but leaves it unused, while its records go to a
    // files folder of its own.
    QTemporaryDir runtime;
    QTemporaryDir files;
};

// The layout is built as plain strings, so it can be checked on any platform. A key of "." names
// the default value, as in QSettings. Slashes in the program path become backslashes, and the
// quotes around %1 keep the URL a single argument.
TEST(SchemeRegistration, WindowsRegistryLayout)
{
    const QList<RegistryValue> values =
        schemeRegistryValues("zupc-Kyrex", "Kyrex", "C:/Tools/App/app.exe");
    // Stops the test on a wrong count, because the loop below indexes four entries.
    ASSERT_EQ(values.size(), 4);
    const QStringList expected[] = {
        {".", "URL:Kyrex Protocol"},
        {"URL Protocol", ""},
        {"DefaultIcon/.", "C:\\Tools\\App\\app.exe,0"},
        {"shell/open/command/.", "\"C:\\Tools\\App\\app.exe\" \"%1\""},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(values[i].key, expected[i][0]);
        EXPECT_EQ(values[i].value, expected[i][1]);
    }
}

TEST(SchemeRegistration, ExecArgumentQuotingTable)
{
    // Desktop entries undo the key-file escapes (\\ -> \) first, then the
    // quoting (\" \` \$ \\ inside double quotes); %% is a literal percent.
    const struct {
        QString path;
        QString exec;
    } cases[] = {
        {"/opt/kyrex/app", R"("/opt/kyrex/app")"},
        {"/home/u/My Apps/app", R"("/home/u/My Apps/app")"},
        {R"(/x/it's "q"/a)", R"("/x/it's \\"q\\"/a")"},
        {"/x/$(rm -rf ~)/`id`/a", R"("/x/\\$(rm -rf ~)/\\`id\\`/a")"},
        {R"(/x/back\slash/a)", R"("/x/back\\\\slash/a")"},
        {"/x/100%u/a", R"("/x/100%%u/a")"},
        {"/x/line\nbreak;a", R"("/x/line\nbreak;a")"},
    };
    // The two layers add up: a quote in the path becomes \" by quoting and \\" by the key-file
    // escape, and one backslash grows to two and then four. A line break needs the key-file escape
    // alone and becomes \n, while the apostrophe and the semicolon pass unchanged.
    for (const auto &c : cases)
        EXPECT_EQ(desktopExecArgument(c.path), c.exec) << c.path.toStdString();
}

TEST(SchemeRegistration, DesktopEntryAndDefaultHandlerForAPathWithSpacesAndQuotes)
{
    QTemporaryDir data, config;
    {
        QDir().mkpath(config.path());
        QFile f(config.path() + "/mimeapps.list");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The list starts with an old handler for the lower-case scheme and has sections on both
        // sides. This shows that the old line is replaced where it stands, the other spelling is
        // added at the end of its section, and unrelated lines keep their place.
        f.write("[Added Associations]\ntext/plain=gedit.desktop;\n\n"
                "[Default Applications]\nx-scheme-handler/zupc-kyrex=old.desktop;\n"
                "text/html=firefox.desktop;\n\n[Removed Associations]\nimage/png=a.desktop;\n");
    }
    // Nothing exists at this path, so registration has to work from the string alone.
    const QString exe = "/home/u/My \"Kyrex\" Apps/QZuMusicKyrexPlug";
    ASSERT_TRUE(registerSchemeFreedesktop("zupc-Kyrex", "Kyrex", exe, data.path(), config.path()));

    const QString entryPath = data.path() + "/applications/QZuMusicKyrexPlug-zupc-Kyrex.desktop";
    // MimeType lists the scheme as given and in lower case, since schemes ignore case and URL
    // classes such as QUrl turn them to lower case. %u stands outside the quotes, where the
    // launcher replaces it with the URL.
    EXPECT_EQ(QString::fromUtf8(readFile(entryPath)),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kyrex\n"
              "Comment=URL:Kyrex Protocol\n"
              "Exec=\"/home/u/My \\\\\"Kyrex\\\\\" Apps/QZuMusicKyrexPlug\" %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/zupc-Kyrex;x-scheme-handler/zupc-kyrex;\n");
    EXPECT_EQ(readFile(config.path() + "/mimeapps.list"),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
              "[Default Applications]\n"
              "x-scheme-handler/zupc-kyrex=QZuMusicKyrexPlug-zupc-Kyrex.desktop;\n"
              "text/html=firefox.desktop;\n"
              "x-scheme-handler/zupc-Kyrex=QZuMusicKyrexPlug-zupc-Kyrex.desktop;\n\n"
              "[Removed Associations]\nimage/png=a.desktop;\n");

    // Registering again changes nothing; a missing list gets the section.
    ASSERT_TRUE(registerSchemeFreedesktop("zupc-Kyrex", "Kyrex", exe, data.path(), config.path()));
    // One line for each spelling of the scheme; a second registration that appended its lines
    // would raise the count.
    EXPECT_EQ(readFile(config.path() + "/mimeapps.list").count("x-scheme-handler/zupc"), 2);
    EXPECT_EQ(withDefaultHandler("", {"x-scheme-handler/s"}, "a.desktop"),
              "[Default Applications]\nx-scheme-handler/s=a.desktop;\n");
}

// The desktop tools agree: xdg-mime names our entry as the default handler,
// and launching it runs exactly the executable with the URL as its one
// argument, however odd the folder name.
TEST(SchemeRegistration, DesktopToolsLaunchTheExactExecutable)
{
    if (QStandardPaths::findExecutable("gio").isEmpty() ||
        QStandardPaths::findExecutable("xdg-mime").isEmpty())
        GTEST_SKIP() << "gio or xdg-mime missing";
    QTemporaryDir root;
    // (No "%": GLib looks for the program before it undoes "%%".)
    const QString odd = root.path() + "/a \"b\" $(touch pwned) `c` 'd' \\e";
    // The name holds both kinds of quotes, both forms of command substitution and a backslash. If
    // the path were expanded by a shell on the way, the reported program path would differ or a
    // file named pwned could appear.
    ASSERT_TRUE(QDir().mkpath(odd));
    const QString exe = odd + "/app";
    const QString out = root.path() + "/args.txt";
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes its own path and each argument, each followed by "|", so the file
        // shows how the command line was split: one URL gives path|URL|.
        f.write(("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out + "'\n").toUtf8());
        // Without the execute permission the launcher could not start the script.
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    const QString data = root.path() + "/data", config = root.path() + "/config";
    ASSERT_TRUE(registerSchemeFreedesktop("zupc-Kyrex", "Kyrex", exe, data, config));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CONFIG_HOME", config);
    // The system-wide folders point to a path that does not exist, so entries installed on the
    // machine cannot answer the query in place of the one under test.
    env.insert("XDG_DATA_DIRS", root.path() + "/none");
    env.insert("XDG_CONFIG_DIRS", root.path() + "/none");
    QProcess query;
    query.setProcessEnvironment(env);
    query.start("xdg-mime", {"query", "default", "x-scheme-handler/zupc-kyrex"});
    ASSERT_TRUE(query.waitForFinished(10000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), "QZuMusicKyrexPlug-zupc-Kyrex.desktop");

    QProcess launch;
    launch.setProcessEnvironment(env);
    launch.start("gio", {"launch", data + "/applications/QZuMusicKyrexPlug-zupc-Kyrex.desktop",
                         "zupc-Kyrex://open?x=1"});
    ASSERT_TRUE(launch.waitForFinished(10000));
    // gio can return before the script has written its file, so the test polls for it, at most 100
    // times 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && !QFile::exists(out); ++i)
        QThread::msleep(50);
    EXPECT_EQ(QString::fromUtf8(readFile(out)), exe + "|zupc-Kyrex://open?x=1|");
    // The touch command in the folder name uses a relative path, so its file would land in the
    // working directory; both the test's own directory and the program's folder are checked.
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/pwned"));
    EXPECT_FALSE(QFile::exists(odd + "/pwned"));
}

TEST(SchemeRegistration, AutostartEntry)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/autostart/QZuMusicKyrexPlug.desktop";
    EXPECT_FALSE(autostartEntryIsOn(file));
    // The autostart folder does not exist yet, so writeTextFile() has to create it.
    ASSERT_TRUE(writeTextFile(file, autostartDesktopEntry("QZuMusicKyrexPlug", "/opt/my app/x")));
    EXPECT_EQ(readFile(file), "[Desktop Entry]\nType=Application\nName=QZuMusicKyrexPlug\n"
                              "Exec=\"/opt/my app/x\"\nTerminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(autostartEntryIsOn(file));
    // An entry with Hidden=true counts as off although the file exists, so its presence alone does
    // not decide.
    ASSERT_TRUE(writeTextFile(file, "[Desktop Entry]\nHidden=true\n"));
    EXPECT_FALSE(autostartEntryIsOn(file));
}

TEST_F(UrlSchemeTest, FirstValidUrlArgumentIsRecordedAndEmittedOnce)
{
    // The first argument that forms a valid URL wins. One that starts with "-" is passed over even
    // when it contains "://", and so is text without a scheme.
    const struct {
        QStringList args;
        QString url; // empty: none
    } cases[] = {
        {{"/bin/app", "zupc-Kyrex://open"}, "zupc-Kyrex://open"},
        {{"/bin/app", "-flag://x", "plain", "zupc-Kyrex://first", "zupc-Kyrex://second"},
         "zupc-Kyrex://first"},
        {{"/bin/app", "-flag://x", "no-scheme"}, ""},
        {{"/bin/app", "://", "a://b"}, "a://b"}, // "://" alone is no valid URL
    };
    for (const auto &c : cases) {
        // Removed before each case, so that a case without a URL can prove that no record was
        // written.
        QFile::remove(files.path() + "/log.tet");
        // Built without arguments so that the spy can be connected first; a URL handled in the
        // constructor would be emitted before anything listens.
        LinkSchemeHandler handler({}, files.path());
        QSignalSpy spy(&handler, &LinkSchemeHandler::urlReceived);
        handler.handleArguments(c.args);
        if (c.url.isEmpty()) {
            EXPECT_EQ(spy.count(), 0);
            EXPECT_FALSE(QFile::exists(files.path() + "/log.tet"));
            continue;
        }
        ASSERT_EQ(spy.count(), 1) << c.url.toStdString();
        EXPECT_EQ(spy[0][0].toUrl(), QUrl(c.url));
        // The file keeps the spelling of the argument, whereas the QUrl in the signal has its
        // scheme in lower case.
        EXPECT_EQ(readFile(files.path() + "/log.tet"), c.url.toLatin1());
    }
}

TEST_F(UrlSchemeTest, ShorterUrlLeavesNoTailOfTheOlderOne)
{
    // The constructor alone handles the arguments and writes the record. Each handler is a
    // temporary that ends with its statement, so the first is gone before the second starts under
    // the same server name.
    LinkSchemeHandler({"/bin/app", "zupc-Kyrex://a-rather-long-url"}, files.path());
    LinkSchemeHandler({"/bin/app", "zupc-Kyrex://b"}, files.path());
    EXPECT_EQ(readFile(files.path() + "/log.tet"), "zupc-Kyrex://b");
    writeUrlRecord(files.path() + "/log.txt", "zupc-Kyrex://a-rather-long-url");
    writeUrlRecord(files.path() + "/log.txt", "zupc-Kyrex://c");
    EXPECT_EQ(readFile(files.path() + "/log.txt"), "zupc-Kyrex://c");
}

TEST_F(UrlSchemeTest, ServerLivesInTheRuntimeDirectoryAndSurvivesAStaleSocketFile)
{
    const QString address =
        localServerAddress("LocalServer-" + QCoreApplication::applicationName());
    if (!QFileInfo(address).isAbsolute())
        GTEST_SKIP() << "local servers are not files here";
    EXPECT_EQ(QFileInfo(address).absolutePath(), runtime.path());
    {
        // A plain file is enough here: it occupies the name as a dead socket would, so binding to
        // it fails, and nothing answers a connection.
        QFile stale(address); // left behind by a copy that crashed
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    LinkSchemeHandler handler({}, files.path());
    EXPECT_TRUE(handler.isListening());
    EXPECT_EQ(handler.serverName(), "LocalServer-" + QCoreApplication::applicationName());
}

// A second copy (this test binary again, in the sender role) finds the server
// taken, forwards its URL, shows "Already Running" and ends with code 0.
TEST_F(UrlSchemeTest, SecondCopyForwardsItsUrlToTheFirst)
{
    // In the child process the constructor does the whole job of finding the URL and sending it.
    // Returning here also keeps the child from starting a child of its own.
    if (qEnvironmentVariableIsSet("KYREX_TEST_URL_SENDER")) {
        LinkSchemeHandler second(QCoreApplication::arguments(), files.path());
        EXPECT_FALSE(second.isListening());
        return;
    }
    LinkSchemeHandler first({}, files.path());
    // The first copy must hold the server name before the sender starts, or the sender would
    // become the listening copy itself.
    ASSERT_TRUE(first.isListening());
    QSignalSpy spy(&first, &LinkSchemeHandler::urlReceived);

    QProcess sender;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KYREX_TEST_URL_SENDER", "1");
    // Keeps the "Already Running" box from waiting for a click that nobody makes in a test run.
    env.insert("KYREX_AUTOCLOSE_BOXES", "100");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    sender.setProcessEnvironment(env);
    // The filter limits the child to this test. The argument with the leading dash must be passed
    // over, so the one after it is the URL that arrives.
    sender.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=UrlSchemeTest.SecondCopyForwardsItsUrlToTheFirst",
                  "-forward://not-this", "zupc-Kyrex://from-second?k=v"});
    // wait() runs the event loop that the first copy's server needs to accept and read the
    // message. Waiting for the process to finish first would not run that loop.
    ASSERT_TRUE(spy.wait(15000)) << sender.readAllStandardError().toStdString();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toUrl(), QUrl("zupc-Kyrex://from-second?k=v"));
    // The child has its own files folder, so this log.txt can only come from the first copy
    // receiving the URL.
    EXPECT_EQ(readFile(files.path() + "/log.txt"), "zupc-Kyrex://from-second?k=v");
    ASSERT_TRUE(sender.waitForFinished(15000));
    const QByteArray err = sender.readAllStandardError();
    EXPECT_EQ(sender.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("Another instance is running. Sending URL and exiting..."));
}

} // namespace
