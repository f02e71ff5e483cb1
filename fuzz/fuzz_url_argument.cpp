// The command-line arguments a link starts the program with (NUL-separated
// here), and the bytes another copy forwards over the local server.
#include "FuzzSupport.h"

#include "app/LinkSchemeHandler.h"
#include "app/SchemeRegistration.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QStringList arguments;
    for (const QByteArray &piece : bytes.split('\0'))
        arguments << QString::fromUtf8(piece);
    const QString first = LinkSchemeHandler::firstUrlArgument(arguments);
    const QString chosen = LinkSchemeHandler::urlArgument(arguments);
    FUZZ_CHECK(chosen.isEmpty() || (chosen.contains("://") && !chosen.startsWith('-')));
    // Whatever is chosen is also a candidate for forwarding.
    FUZZ_CHECK(chosen.isEmpty() || !first.isEmpty());
    const QString forwarded = LinkSchemeHandler::forwardedUrl(bytes);
    FUZZ_CHECK(!forwarded.contains(QChar(0)));
    // The text a desktop entry's Exec line would carry for it stays one line.
    const QString exec = desktopExecArgument(chosen);
    FUZZ_CHECK(!exec.contains('\n') && !exec.contains('\r'));
    return 0;
}
