// --write texts turned into the driver's value layout, and what the PLC cannot take.
#include "tools/host/screen/HostWrite.h"
#include "host/HostTestSupport.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

TEST(HostWrite, TurnsEachKindIntoTheDriversLayout) {
    struct Case {
        const char* text;
        const char* type;
        int address, station, count;
        QByteArray bytes;
        quint32 stored;
    } cases[] = {
        {"D100=1234", "D", 100, 1, 1, QByteArray("\xD2\x04", 2), 1234},
        {"m12=1", "M", 12, 1, 1, QByteArray("\x01", 1), 1},
        {"Y3=0", "Y", 3, 1, 1, QByteArray("\x00", 1), 0},
        {"DRC200=70000", "DRC", 0, 1, 2, QByteArray("\x70\x11\x01\x00", 4), 70000},
        {"DRC255=-1", "DRC", 55, 1, 2, QByteArray("\xFF\xFF\xFF\xFF", 4), 0xFFFFFFFFu},
        {"TR5=0x64", "TR", 5, 1, 1, QByteArray("\x64\x00", 2), 100},
        {"F7=-1", "F", 7, 1, 1, QByteArray("\xFF\xFF", 2), 0xFFFF},
        {"R9@3=7", "R", 9, 3, 1, QByteArray("\x07\x00", 2), 7},
        {"M12=1@3", "M", 12, 3, 1, QByteArray("\x01", 1), 1},
        {" D100 = 5 ", "D", 100, 1, 1, QByteArray("\x05\x00", 2), 5},
    };
    for (const Case& c : cases) {
        HostWrite w;
        QString error;
        ASSERT_TRUE(ParseWrite(QString::fromLatin1(c.text), Check(), 1, true, w, error))
            << c.text << ": " << error.toStdString();
        EXPECT_EQ(w.type, QLatin1String(c.type)) << c.text;
        EXPECT_EQ(w.address, c.address) << c.text;
        EXPECT_EQ(w.station, c.station) << c.text;
        EXPECT_EQ(w.count, c.count) << c.text;
        EXPECT_EQ(w.bytes, c.bytes) << c.text;
        EXPECT_EQ(w.Stored(), c.stored) << c.text;
    }
}

TEST(HostWrite, RefusesWhatThePlcCannotTake) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"X0=1", "cannot be written"},
        {"T3=1", "cannot be written"},
        {"C3=1", "cannot be written"},
        {"M12=2", "from 0 to 1"},
        {"D100=65536", "from -32768 to 65535"},
        {"D100=-32769", "from -32768 to 65535"},
        {"DRC200=4294967296", "from -2147483648 to 4294967295"},
        {"DRC199=1", "range:200~255"},
        {"D10000=1", "range:0~9999"},
        {"D100", "expected TYPEADDR[@STATION]=VALUE"},
        {"=5", "expected TYPEADDR[@STATION]=VALUE"},
        {"100=5", "expected TYPEADDR[@STATION]=VALUE"},
        {"D100=abc", "is not a number"},
        {"D100=0x-5", "is not a number"},
        {"D100@2=5", "add --multi-station"},
        {"D100@x=5", "station must be"},
    };
    for (const Case& c : cases) {
        HostWrite w;
        QString error;
        EXPECT_FALSE(ParseWrite(QString::fromLatin1(c.text), Check(), 1, false, w, error))
            << c.text;
        EXPECT_TRUE(error.contains(QLatin1String(c.message)))
            << c.text << ": " << error.toStdString();
    }
}
