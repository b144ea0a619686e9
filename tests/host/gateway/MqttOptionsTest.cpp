// The gateway's options as the host's parser reads them: the broker URL, the forms refused with
// their reason, where the password may come from, and which rows --mqtt-writable names.
#include "tools/host/gateway/MqttOptions.h"
#include "tools/host/screen/ScreenTable.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorlin::host {
namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** Parses `args` as the host's command line would; false with the message when refused. */
bool Read(const QStringList& args, MqttSettings& s, QString& message) {
    QCommandLineParser parser;
    const MqttOptions options;
    options.AddTo(parser);
    if (!parser.parse(QStringList{L("quorlin-host")} + args)) {
        message = parser.errorText();
        return false;
    }
    return options.Read(parser, s, message);
}

class MqttOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!MqttBuilt()) GTEST_SKIP() << "this build has no MQTT support";
        qunsetenv("QUORLIN_MQTT_PASSWORD");
    }
    QString WriteFile(const char* name, const QByteArray& text) {
        QFile f(dir.filePath(L(name)));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return f.fileName();
    }
    QTemporaryDir dir;
};

struct UrlCase {
    const char* name;
    const char* url;
    const char* host; ///< nullptr: refused
    int port;
    bool tls;
    const char* says; ///< the refusal holds this
};

TEST_F(MqttOptionsTest, BrokerUrlsGiveHostPortAndTlsOrAreRefusedWithTheReason) {
    const UrlCase rows[] = {
        {"mqtt with a port", "mqtt://broker.local:1884", "broker.local", 1884, false, nullptr},
        {"mqtt takes 1883 by default", "mqtt://localhost", "localhost", 1883, false, nullptr},
        {"mqtts takes 8883 by default", "mqtts://broker", "broker", 8883, true, nullptr},
        {"mqtts with a port and a slash", "mqtts://broker:8884/", "broker", 8884, true, nullptr},
        {"the scheme in capitals", "MQTT://h:1", "h", 1, false, nullptr},
        {"IPv6 in brackets with a port", "mqtt://[::1]:1885", "::1", 1885, false, nullptr},
        {"IPv6 in brackets without a port", "mqtts://[fe80::1]", "fe80::1", 8883, true, nullptr},
        {"another scheme", "tcp://h:1883", nullptr, 0, false, "is not mqtt://"},
        {"no host", "mqtt://", nullptr, 0, false, "names no host"},
        {"a port but no host", "mqtt://:1883", nullptr, 0, false, "names no host"},
        {"port 0", "mqtt://h:0", nullptr, 0, false, "from 1 to 65535"},
        {"a port too large", "mqtt://h:65536", nullptr, 0, false, "from 1 to 65535"},
        {"an empty port", "mqtt://h:", nullptr, 0, false, "from 1 to 65535"},
        {"a path", "mqtt://h/topic", nullptr, 0, false, "names no host"},
        {"IPv6 without brackets", "mqtt://::1", nullptr, 0, false, "in brackets"},
        {"an unclosed bracket", "mqtt://[::1:1883", nullptr, 0, false, "in brackets"},
    };
    for (const UrlCase& r : rows) {
        SCOPED_TRACE(r.name);
        MqttSettings s;
        QString message;
        const bool ok = Read({L("--mqtt"), L(r.url)}, s, message);
        ASSERT_EQ(ok, r.host != nullptr) << message.toStdString();
        if (!ok) {
            EXPECT_TRUE(message.contains(L(r.says))) << message.toStdString();
            EXPECT_LE(message.size(), 160);
            continue;
        }
        EXPECT_EQ(s.host, L(r.host));
        EXPECT_EQ(s.port, r.port);
        EXPECT_EQ(s.tls, r.tls);
        EXPECT_TRUE(s.Enabled());
    }
}

struct Refused {
    const char* name;
    QStringList args;
    const char* says;
};

TEST_F(MqttOptionsTest, OptionsThatCannotBeUsedAreRefusedWithWhatToDo) {
    const QString url = L("mqtt://localhost");
    const QString tls = L("mqtts://localhost");
    const Refused rows[] = {
        {"QoS 2", {L("--mqtt"), url, L("--mqtt-qos"), L("2")}, "mqtt-qos"},
        {"a negative deadband", {L("--mqtt"), url, L("--mqtt-deadband"), L("-1")}, "0 or more"},
        {"a journal bound below 4 KiB",
         {L("--mqtt"), url, L("--mqtt-journal-bytes"), L("100")},
         "mqtt-journal-bytes"},
        {"a max age that is no number",
         {L("--mqtt"), url, L("--mqtt-max-age"), L("soon")},
         "seconds"},
        {"writable rows without writes",
         {L("--mqtt"), url, L("--mqtt-writable"), L("speed")},
         "add --mqtt-writes"},
        {"a prefix without a broker", {L("--mqtt-prefix"), L("plant")}, "needs --mqtt"},
        {"a journal without a broker", {L("--mqtt-journal"), L("/tmp/j")}, "needs --mqtt"},
        {"a CA for plain mqtt", {L("--mqtt"), url, L("--mqtt-cafile"), L("ca.crt")}, "mqtts://"},
        {"a certificate without its key",
         {L("--mqtt"), tls, L("--mqtt-cert"), L("c.crt")},
         "go together"},
        {"a password file without a user",
         {L("--mqtt"), url, L("--mqtt-password-file"), L("pw")},
         "needs --mqtt-user"},
        {"a password file that is not there",
         {L("--mqtt"), url, L("--mqtt-user"), L("u"), L("--mqtt-password-file"),
          L("/nonexistent/pw")},
         "cannot read"},
    };
    for (const Refused& r : rows) {
        SCOPED_TRACE(r.name);
        MqttSettings s;
        QString message;
        EXPECT_FALSE(Read(r.args, s, message));
        EXPECT_TRUE(message.contains(L(r.says))) << message.toStdString();
    }
}

TEST_F(MqttOptionsTest, ThePasswordNeverComesFromTheCommandLine) {
    MqttSettings s;
    QString message;
    // No option takes it, and a URL that carries it is refused without repeating it.
    EXPECT_FALSE(
        Read({L("--mqtt"), L("mqtt://localhost"), L("--mqtt-password"), L("secret")}, s, message));
    EXPECT_FALSE(Read({L("--mqtt"), L("mqtt://line1:secret@localhost:1883")}, s, message));
    EXPECT_TRUE(message.contains(L("--mqtt-password-file"))) << message.toStdString();
    EXPECT_FALSE(message.contains(L("secret"))) << message.toStdString();

    const QString file = WriteFile("pw", "s3cret\r\nsecond line\n");
    MqttSettings fromFile;
    ASSERT_TRUE(Read({L("--mqtt"), L("mqtt://localhost"), L("--mqtt-user"), L("line1"),
                      L("--mqtt-password-file"), file},
                     fromFile, message))
        << message.toStdString();
    EXPECT_EQ(fromFile.user, L("line1"));
    EXPECT_EQ(fromFile.password, L("s3cret"));

    qputenv("QUORLIN_MQTT_PASSWORD", "from-env");
    MqttSettings withUser, withoutUser;
    ASSERT_TRUE(Read({L("--mqtt"), L("mqtt://localhost"), L("--mqtt-user"), L("line1")}, withUser,
                     message));
    EXPECT_EQ(withUser.password, L("from-env"));
    // Without a user there is no login, and nothing of the environment is kept.
    ASSERT_TRUE(Read({L("--mqtt"), L("mqtt://localhost")}, withoutUser, message));
    EXPECT_TRUE(withoutUser.password.isEmpty());
}

TEST_F(MqttOptionsTest, TheWritableListIsSplitOnCommasAndRepeatable) {
    MqttSettings s;
    QString message;
    ASSERT_TRUE(Read({L("--mqtt"), L("mqtt://localhost"), L("--mqtt-writes"), L("--mqtt-writable"),
                      L("speed, D100,,"), L("--mqtt-writable"), L("D5@2")},
                     s, message))
        << message.toStdString();
    EXPECT_EQ(s.writable, (QStringList{L("speed"), L("D100"), L("D5@2")}));
}

struct Naming {
    const char* name;
    const char* item;
    const char* tag;
    int station;
    bool names;
};

TEST(MqttWritableTest, AnItemNamesARowByItsTagItsAddressOrItsAddressAtItsStation) {
    const Naming rows[] = {
        {"the tag", "speed", "speed", 2, true},
        {"the address, any station", "D100", "speed", 2, true},
        {"the address at its station", "D100@2", "speed", 2, true},
        {"the address at another station", "D100@1", "speed", 2, false},
        {"another address", "D10", "speed", 2, false},
        {"a tag differs in case", "Speed", "speed", 2, false},
        {"an address of another type", "R100", "", 1, false},
        {"an empty item and a row without a tag", "", "", 1, false},
    };
    for (const Naming& r : rows) {
        SCOPED_TRACE(r.name);
        Row row;
        row.type = L("D");
        row.typedAddress = 100;
        row.station = r.station;
        row.tag = L(r.tag);
        EXPECT_EQ(NamesRow(L(r.item), row), r.names);
    }
}

} // namespace
} // namespace quorlin::host
