// Reply shapes, number reading, the upload limiter and the origin rule.
#include "base/Settings.h"
#include "web/CommandReplies.h"
#include "web/OriginPolicy.h"
#include "web/WebSocketServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// The value is wrapped in an array because a QJsonDocument holds an array or an object at its top
// level: 5 is parsed as [5] and taken out again.
QJsonValue parseValue(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

TEST(CommandReplies, StandardReplyDefaultsAndKeyOrder)
{
    // An empty name and the id 0 are replaced by "NULL" and 999. The keys come out sorted, as
    // QJsonObject keeps them, with capitals before small letters.
    EXPECT_EQ(standardReply("", 0, 10, "WebSocketServer_Parse 212 json 消息解析异常"),
              "{\"Cmd\":\"NULL\",\"Code\":10,\"ComdId\":999,"
              "\"message\":\"WebSocketServer_Parse 212 json 消息解析异常\"}");
    EXPECT_EQ(standardReply("ChangeEffect", 7, 0, ""),
              "{\"Cmd\":\"ChangeEffect\",\"Code\":0,\"ComdId\":7,\"message\":null}");
    // Only 0 counts as a missing id; a negative one is returned as it came.
    EXPECT_EQ(
        standardReply("ChangeDevice", -3, 43690, "已经找到设备"),
        "{\"Cmd\":\"ChangeDevice\",\"Code\":43690,\"ComdId\":-3,\"message\":\"已经找到设备\"}");
}

TEST(CommandReplies, SupportedEffectsReplyUsesOtherKeysAndDefault)
{
    QJsonObject data;
    data.insert("BackCurrent", 180);
    data.insert("Back", QJsonArray{169, 170, 428});
    // Unlike the standard reply, an empty name stays empty here and the missing id becomes 9999.
    EXPECT_EQ(supportedEffectsReply("", 0, data),
              "{\"Cmd\":\"\",\"CmdId\":9999,\"Code\":0,"
              "\"Data\":{\"Back\":[169,170,428],\"BackCurrent\":180},\"Message\":null}");
    EXPECT_EQ(supportedEffectsReply("GetSupportedEffects", 12, QJsonObject()),
              "{\"Cmd\":\"GetSupportedEffects\",\"CmdId\":12,\"Code\":0,\"Data\":{},"
              "\"Message\":null}");
    // The notice fills "Message" while "Code" stays 0: the command itself succeeded.
    EXPECT_EQ(supportedEffectsReply("SetBrightness", 5, QJsonObject(), kSettingsNotSaved),
              "{\"Cmd\":\"SetBrightness\",\"CmdId\":5,\"Code\":0,\"Data\":{},"
              "\"Message\":\"设置未能保存\"}");
}

TEST(CommandReplies, EffectStateData)
{
    // Left untouched, so the cases below also pin the defaults: "Mix" for the colour, 30 for Db
    // and 4 for ColorTyp.
    AudioParams defaults;
    AudioParams fixed;
    // With mixed off the colour is built from the three parts: 10, 0xAB and 255 give #0aabff, the
    // 10 padded to two digits.
    fixed.mixed = false;
    fixed.red = 10;
    fixed.green = 0xAB;
    fixed.blue = 255;
    fixed.db = 12;
    fixed.colourScheme = 2;
    struct Case {
        int type;
        AudioParams params;
        const char *data;
    } cases[] = {
        {180, fixed, "{\"Code\":0,\"Mode\":180,\"message\":null}"},
        {0, fixed, "{\"Code\":0,\"Mode\":180,\"message\":null}"},
        {169, defaults,
         "{\"Code\":0,\"Colour\":\"Mix\",\"Mode\":169,\"Speed\":40,\"message\":null}"},
        {172, fixed,
         "{\"Code\":0,\"Colour\":\"#0aabff\",\"Mode\":172,\"Speed\":40,\"message\":null}"},
        {428, fixed,
         "{\"Code\":0,\"ColorTyp\":2,\"Db\":12,\"Mode\":428,\"Speed\":40,\"message\":null}"},
        {428, defaults,
         "{\"Code\":0,\"ColorTyp\":4,\"Db\":30,\"Mode\":428,\"Speed\":40,\"message\":null}"},
    };
    // The same speed, 40, goes to every case, so its absence for types 0 and 180 is a rule of the
    // reply and not of the input.
    for (const Case &c : cases) {
        const QString reply = effectStateReply(5, effectStateData(c.type, c.params, 40));
        EXPECT_EQ(reply, QString("{\"Cmd\":\"Prams\",\"CmdId\":5,\"data\":%1}").arg(c.data))
            << "type " << c.type;
    }
    // This reply has no default id: 0 goes out as 0.
    EXPECT_EQ(
        effectStateReply(0, effectStateData(180, defaults, 40)),
        "{\"Cmd\":\"Prams\",\"CmdId\":0,\"data\":{\"Code\":0,\"Mode\":180,\"message\":null}}");
}

TEST(CommandReplies, ReadIntCountsOnlyIntegralNumbers)
{
    struct Case {
        const char *json;
        int expected;
    } cases[] = {
        {"5", 5},
        {"-2", -2},
        {"7.0", 7},
        {"2.5", 0},
        {"\"5\"", 0},
        {"null", 0},
        {"true", 0},
        {"[5]", 0},
        {"{}", 0},
        {"1e12", 0},
        {"2147483647", 2147483647},
    };
    // Text, booleans and containers are not converted. 1e12 is a whole number but does not fit an
    // int, so it gives 0, while the largest int still passes.
    for (const Case &c : cases)
        EXPECT_EQ(readInt(parseValue(c.json)), c.expected) << c.json;
    EXPECT_EQ(readInt(QJsonValue(QJsonValue::Undefined)), 0);
    // A key that is not there yields Undefined, which counts like null. An empty text is a value
    // and does not.
    EXPECT_TRUE(isNullish(QJsonObject().value("missing")));
    EXPECT_TRUE(isNullish(parseValue("null")));
    EXPECT_FALSE(isNullish(parseValue("\"\"")));
}

TEST(UploadLimiter, DropsWithin30msOfLastAcceptedEitherWay)
{
    UploadLimiter limiter;
    struct Step {
        qint64 now;
        bool accepted;
    } steps[] = {
        {1000, true},                 // far from the initial 0
        {1030, false},                // exactly 30 ms: dropped
        {1031, true},  {1050, false}, // measured from 1031, not from the dropped 1030
        {1062, true},  {900, true},   // clock set back by more than 30 ms: not blocked
        {880, false},                 // 20 ms back: within the window
        {931, true},
    };
    // The steps share one limiter and depend on their order, since each accepted time becomes the
    // new reference: 1062 is 31 ms after 1031, 880 is 20 ms before 900, and 931 is 31 ms after
    // 900.
    for (const Step &s : steps)
        EXPECT_EQ(limiter.accept(s.now), s.accepted) << "at " << s.now;
    EXPECT_EQ(limiter.lastAcceptedMs(), 931);
}

TEST(OriginPolicy, AllowsLocalPagesAndListedOrigins)
{
    // The blanks around the first entry are deliberate input: the origin must match without them.
    const QStringList listed{" https://config.example.com ", "http://lan-box:8080"};
    struct Case {
        const char *origin;
        bool allowed;
    } cases[] = {
        {"", true}, // local tools send no Origin
        {"http://localhost", true},
        {"http://localhost:3000", true},
        {"https://127.0.0.1:5170", true},
        {"http://LOCALHOST:8080", true},
        {"https://config.example.com", true},
        {"https://config.example.com/", true},
        {"http://lan-box:8080", true},
        {"http://lan-box:8081", false},
        {"null", false},
        {"file://", false},
        {"ws://localhost", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://evil.example", false},
        {"http://user@localhost", false},
        {"http://[::1]:5170", false},
    };
    // Local pages may use any port, but a listed origin must match its own: lan-box passes on 8080
    // and fails on 8081. A host that merely begins with a local name is a different host, and
    // schemes other than http and https are refused.
    for (const Case &c : cases)
        EXPECT_EQ(isOriginAllowed(c.origin, listed), c.allowed) << c.origin;
    // Browsers send "null" for pages without a real origin, such as sandboxed frames, so listing
    // it must not let them in.
    EXPECT_FALSE(isOriginAllowed("null", {"null"}));
}

} // namespace
