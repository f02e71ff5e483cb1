// The shipped layout files checked as data, and the reading rules.
#include "EffectTestSupport.h"
#include "base/Settings.h"
#include "effects/LayoutFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QStringList shippedCodes()
{
    QStringList codes;
    for (const QString &name : QDir(":/Audion_Configs").entryList(QDir::Files))
        codes.append(QFileInfo(name).completeBaseName());
    return codes;
}

QList<int> listedRowButtons(QSettings &reader, const QString &section)
{
    QList<int> found;
    reader.beginGroup(section);
    for (const QString &key : reader.childKeys()) {
        if (key.startsWith("RowButton_"))
            found.append(key.mid(10).toInt());
    }
    reader.endGroup();
    return found;
}

// Every piece of a list value: a key offset inside the frame or -1.
void expectOffsets(const QString &code, const QString &where, const QStringList &pieces,
                   bool emptyAllowed)
{
    for (const QString &piece : pieces) {
        if (piece.trimmed().isEmpty()) {
            EXPECT_TRUE(emptyAllowed) << code.toStdString() << " " << where.toStdString();
            continue;
        }
        bool ok = false;
        const int n = piece.trimmed().toInt(&ok);
        ASSERT_TRUE(ok) << code.toStdString() << " " << where.toStdString();
        if (n == -1)
            continue;
        // A key's three bytes lie in slots 0-169 and start on a slot.
        EXPECT_GE(n, 8) << code.toStdString() << " " << where.toStdString();
        EXPECT_LE(n, 517) << code.toStdString() << " " << where.toStdString();
        EXPECT_EQ((n - 8) % 3, 0) << code.toStdString() << " " << where.toStdString();
    }
}

TEST(ShippedLayouts, NineModelsWithTheirVariations)
{
    const QStringList codes = shippedCodes();
    ASSERT_EQ(codes.size(), 9);
    EXPECT_TRUE(codes.contains("0f00000000e7"));
    int fiveRow = 0, reportId9 = 0;
    QSet<int> ringCounts;
    for (const QString &code : codes) {
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(code).hasMatch())
            << code.toStdString();
        auto reader = openLayout(code);
        ASSERT_TRUE(reader);
        fiveRow += readInt(*reader, "Key_Columns/Index_numble") == 5;
        reportId9 += code.startsWith("0a");
        ringCounts.insert(readInt(*reader, "Dazzling_rock/Index_numble"));
    }
    EXPECT_EQ(fiveRow, 1);
    EXPECT_GT(reportId9, 0);
    EXPECT_LT(reportId9, 9);
    EXPECT_EQ(ringCounts, (QSet<int>{9, 11, 12, 13}));
}

TEST(ShippedLayouts, EncodedWithByteOrderMarkAndCrLf)
{
    for (const QString &code : shippedCodes()) {
        QFile file(layoutPath(code));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[DeviceConfig]\r\n")) << code.toStdString();
        EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << code.toStdString();
        EXPECT_TRUE(bytes.endsWith("\"\r\n")) << code.toStdString();
    }
}

TEST(ShippedLayouts, EveryListReadsAndStaysInsideTheFrame)
{
    for (const QString &code : shippedCodes()) {
        auto reader = openLayout(code);
        ASSERT_TRUE(reader);
        EXPECT_EQ(supportedEffectTypes(code), (QList<int>{169, 170, 171, 172, 173, 180, 428}));
        EXPECT_EQ(readInt(*reader, "DeviceConfig/AudionCount"), 7);
        EXPECT_EQ(readInt(*reader, "Blooming_passion/Index_numble"), 5);
        for (const QString section : {"Key_Columns", "Key_Rows", "Dazzling_rock"}) {
            const int n = readInt(*reader, section + "/Index_numble");
            for (int i = 1; i <= n; ++i)
                expectOffsets(code, section + QString::number(i), readList(*reader, section, i),
                              section == QLatin1String("Dazzling_rock"));
        }
        for (int i = 1; i <= 5; ++i) {
            const QString text = readText(*reader, "Blooming_passion", i);
            EXPECT_FALSE(text.isEmpty());
            expectOffsets(code, "Blooming_passion" + QString::number(i),
                          text.split(QRegularExpression("[|,]")), true);
        }
    }
}

// The rows and the columns of a model name the same keys, and every listed
// column has one entry per row (one model carries a seventh light).
TEST(ShippedLayouts, RowsAndColumnsNameTheSameKeys)
{
    int sevenEntryColumns = 0, declaredShort = 0;
    for (const QString &code : shippedCodes()) {
        auto reader = openLayout(code);
        const int rows = readInt(*reader, "Key_Columns/Index_numble");
        const int listed = listedRowButtons(*reader, "Key_Rows").size();
        const int declared = readInt(*reader, "Key_Rows/Index_numble");
        EXPECT_TRUE(QList<int>({15, 17, 18, 19, 21}).contains(listed)) << code.toStdString();
        declaredShort += declared == listed - 1;
        EXPECT_TRUE(declared == listed || declared == listed - 1) << code.toStdString();
        QList<int> fromRows, fromColumns;
        const LayoutSection keyRows = readSignedSection(*reader, "Key_Columns");
        ASSERT_EQ(keyRows.size(), rows);
        for (const KeyGroup &row : keyRows) {
            EXPECT_EQ(row.size(), listed) << code.toStdString();
            for (qint16 o : row)
                if (o >= 0)
                    fromRows.append(o);
        }
        for (int c = 1; c <= listed; ++c) {
            const QStringList column = readList(*reader, "Key_Rows", c);
            sevenEntryColumns += column.size() == rows + 1;
            EXPECT_TRUE(column.size() == rows || column.size() == rows + 1) << code.toStdString();
            for (int k = 0; k < rows; ++k)
                if (signedNumber(column[k]) >= 0)
                    fromColumns.append(signedNumber(column[k]));
        }
        std::sort(fromRows.begin(), fromRows.end());
        std::sort(fromColumns.begin(), fromColumns.end());
        EXPECT_EQ(fromRows, fromColumns) << code.toStdString();
    }
    EXPECT_EQ(sevenEntryColumns, 1);
    EXPECT_EQ(declaredShort, 1);
}

TEST(LayoutFile, ReferenceModelValues)
{
    auto reader = openLayout("0f00000000e7");
    ASSERT_TRUE(reader);
    EXPECT_EQ(readList(*reader, "Key_Rows", 2), QString("41,-1,35,32,29,-1").split(","));
    EXPECT_EQ(readList(*reader, "Key_Columns", 1).at(13), " 242");
    EXPECT_EQ(reader->value("Blooming_passion/other").toString(),
              QString::fromUtf8("百花争艳-激情"));
    EXPECT_EQ(reader->value("Dazzling_rock/other").toString(), QString::fromUtf8("光彩夺目-摇滚"));
    EXPECT_EQ(readList(*reader, "Dazzling_rock", 1), QStringList{"140"});
    EXPECT_EQ(splitRings(readText(*reader, "Blooming_passion", 1)).size(), 7);
}

TEST(LayoutFile, NumberRules)
{
    auto reader = openIniFile(KYREX_TEST_DATA "/effects/rules.ini");
    const QStringList pieces = readList(*reader, "Mixed", 1);
    ASSERT_EQ(pieces.size(), 3);
    KeyGroup signedValues, unsignedValues;
    QList<bool> unsignedOk;
    for (const QString &piece : pieces) {
        bool ok = false;
        signedValues.append(signedNumber(piece));
        unsignedValues.append(qint16(unsignedNumber(piece, &ok)));
        unsignedOk.append(ok);
    }
    EXPECT_EQ(signedValues, (KeyGroup{8, -1, 44}));
    EXPECT_EQ(unsignedValues, (KeyGroup{8, 0, 44}));
    EXPECT_EQ(unsignedOk, (QList<bool>{true, false, true}));
    // Empty and unparsable pieces read as 0 under both rules.
    for (const QString &piece : readList(*reader, "Mixed", 2).mid(0, 2)) {
        EXPECT_EQ(signedNumber(piece), 0);
        EXPECT_EQ(unsignedNumber(piece), 0);
    }
}

TEST(LayoutFile, MissingKeysAndUnquotedLists)
{
    auto reader = openIniFile(KYREX_TEST_DATA "/effects/rules.ini");
    const LayoutSection mixed = readSignedSection(*reader, "Mixed");
    ASSERT_EQ(mixed.size(), 3);
    EXPECT_EQ(mixed[2], KeyGroup{0}); // RowButton_3 is missing: one empty piece
    EXPECT_EQ(readList(*reader, "Mixed", 3), QStringList{""});
    EXPECT_EQ(readList(*reader, "Mixed", 4), (QStringList{"9", "12"}));
    EXPECT_TRUE(readSignedSection(*reader, "NoCount").isEmpty());
    EXPECT_EQ(readInt(*reader, "Nothing/Index_numble"), 0);
    EXPECT_EQ(splitRings(readText(*reader, "Rings", 1)),
              (LayoutSection{{17}, {20, 35, 8, 0}, {44}}));
}

TEST(LayoutFile, QuirksOfTheShippedFiles)
{
    // Eighteen columns declared, nineteen listed: the last is never read.
    auto declaredShort = openLayout("0a0000011096");
    EXPECT_EQ(readSignedSection(*declaredShort, "Key_Rows").size(), 18);
    // The last ring filed twice under RowButton_11: the later one counts and
    // the twelfth ring reads as one empty piece.
    auto duplicate = openLayout("0f0000011098");
    EXPECT_EQ(readInt(*duplicate, "Dazzling_rock/Index_numble"), 12);
    EXPECT_EQ(readText(*duplicate, "Dazzling_rock", 11), "332,335,338,344,347");
    EXPECT_EQ(readList(*duplicate, "Dazzling_rock", 12), QStringList{""});
    // Blanks before the '=' are not part of the key.
    auto spaced = openLayout("0f0000011108");
    EXPECT_EQ(readInt(*spaced, "Key_Columns/Index_numble"), 6);
    EXPECT_EQ(readSignedSection(*spaced, "Key_Columns").size(), 6);
}

TEST(LayoutFile, WhichFileACodeOpens)
{
    EXPECT_FALSE(openLayout(""));
    EXPECT_FALSE(openLayout("0f00000000e8"));
    EXPECT_FALSE(layoutExists("0f00000000e8"));
    EXPECT_FALSE(layoutExists("../Audion_Configs/0f00000000e7"));
    EXPECT_TRUE(layoutExists("0f00000000e7"));
    EXPECT_TRUE(supportedEffectTypes("0f00000000e8").isEmpty());
    EXPECT_TRUE(supportedEffectTypes("").isEmpty());
    {
        KeyboardInUse keyboard("0f00000000e7");
        EXPECT_EQ(currentDeviceCode(), "0f00000000e7");
        auto reader = openCurrentLayout();
        ASSERT_TRUE(reader);
        EXPECT_EQ(readInt(*reader, "Key_Rows/Index_numble"), 15);
    }
    KeyboardInUse none("");
    EXPECT_FALSE(openCurrentLayout());
}

// The layout is the open keyboard's, whatever data.ini says or lacks: a data
// folder that cannot be written must not leave the effects without keys.
TEST(LayoutFile, CurrentLayoutFollowsTheOpenKeyboardNotTheSettings)
{
    KeyboardInUse keyboard("0a0000011061");
    if (auto settings = openDataSettings())
        settings->setValue("default/Load", R"({"Data":{"Uuid":"0x0f00000000e7"}})");
    EXPECT_EQ(currentDeviceCode(), "0a0000011061");
    auto reader = openCurrentLayout();
    ASSERT_TRUE(reader);
    EXPECT_EQ(readInt(*reader, "Key_Columns/Index_numble"), 5);
}

} // namespace

namespace {

QByteArray embeddedText(const QString &code)
{
    QFile file(embeddedLayoutPath(code));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A user's file in the data folder is read instead of the embedded one of its
// code, and adds models the program does not carry.
TEST(UserLayouts, ReplaceAndAddModels)
{
    KeyboardInUse keyboard("0f00000000f1");
    const QByteArray reference = embeddedText("0f00000000e7");
    ASSERT_FALSE(reference.isEmpty());
    QByteArray more = reference;
    more.replace("169|170|171|172|173|180|428", "168|169|170|171|172|173|174|175|180|428");
    installUserLayout("0f00000000e7", more);
    installUserLayout("0f00000000f1", more);

    EXPECT_EQ(layoutPath("0f00000000e7"), userLayoutDir() + "/0f00000000e7.ini");
    EXPECT_EQ(supportedEffectTypes("0f00000000e7"),
              (QList<int>{168, 169, 170, 171, 172, 173, 174, 175, 180, 428}));
    EXPECT_TRUE(layoutExists("0f00000000f1"));
    auto reader = openCurrentLayout();
    ASSERT_TRUE(reader);
    EXPECT_EQ(readSignedSection(*reader, "Key_Rows").value(1), (KeyGroup{41, -1, 35, 32, 29, -1}));
    // Other models keep their embedded file.
    EXPECT_EQ(layoutPath("0a0000011087"), embeddedLayoutPath("0a0000011087"));

    const QStringList codes = layoutCodes();
    EXPECT_EQ(codes.size(), 10);
    EXPECT_EQ(codes.count("0f00000000e7"), 1);
    EXPECT_TRUE(codes.contains("0f00000000f1"));
    QStringList sorted = codes;
    sorted.sort();
    EXPECT_EQ(codes, sorted);
}

// What in the user's folder is no layout: a name that is not a model code
// (not listed, though a code may still name it), a folder, and a code that
// would lead out of the folder.
TEST(UserLayouts, WhatIsNoLayout)
{
    KeyboardInUse keyboard("");
    const QByteArray reference = embeddedText("0f00000000e7");
    installUserLayout("notes", reference);
    installUserLayout("0F00000000F2", reference);
    QDir().mkpath(userLayoutDir() + "/0f00000000f3.ini");
    QDir().mkpath(userLayoutDir() + "/0a0000011087.ini");
    QFile secret(dataDir() + "/secret.ini");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(reference);
    secret.close();

    EXPECT_EQ(layoutCodes().size(), 9);
    EXPECT_FALSE(layoutExists("0f00000000f3"));
    EXPECT_EQ(layoutPath("0a0000011087"), embeddedLayoutPath("0a0000011087"));
    EXPECT_FALSE(layoutExists("../secret"));
    EXPECT_FALSE(layoutExists("..%2Fsecret"));
    EXPECT_FALSE(openLayout("../secret"));
}

// A user's file may claim any number of groups in any section. Every effect
// reads at most as many as a real layout can have: a count in the millions
// once made an effect switch read for minutes and take gigabytes.
TEST(UserLayouts, EveryEffectCapsTheCountsOfAUserLayout)
{
    KeyboardInUse keyboard("0f00000000f4");
    QString text = QString::fromUtf8(embeddedText("0f00000000e7"));
    ASSERT_TRUE(text.contains("Index_numble"));
    text.replace(QRegularExpression("Index_numble\\s*=\\s*\\d+"), "Index_numble=1000000");
    installUserLayout("0f00000000f4", text.toUtf8());

    for (quint16 type : {168, 169, 170, 171, 172, 173, 174, 175, 428}) {
        const std::shared_ptr<Effect> effect = createEffect(type);
        ASSERT_TRUE(effect) << type;
        EXPECT_LE(effect->layoutSections.size(), kMaxLayoutGroups) << type;
        for (const LayoutSection &section : effect->layoutSections)
            EXPECT_LE(section.size(), kMaxLayoutGroups) << type;
    }
}
