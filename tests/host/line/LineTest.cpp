// The line's reopening after it was lost, and its characters' bits.
#include "tools/host/line/Line.h"

#include <gtest/gtest.h>

using namespace quorlin::host;

TEST(ReopenPolicy, GrowsToItsCapAndStartsOverAfterAReset) {
    ReopenPolicy p(200, 3000);
    const int expected[] = {200, 400, 800, 1600, 3000, 3000};
    for (int e : expected)
        EXPECT_EQ(p.NextDelay(), e);
    p.Reset();
    EXPECT_EQ(p.NextDelay(), 200);
}

TEST(SerialSettings, BitsPerCharacterOfTheFramingGiven) {
    struct Row {
        const char* name;
        QSerialPort::DataBits data;
        QSerialPort::Parity parity;
        QSerialPort::StopBits stop;
        double bits;
    };
    const Row rows[] = {
        {"8N1", QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop, 10},
        {"8E1", QSerialPort::Data8, QSerialPort::EvenParity, QSerialPort::OneStop, 11},
        {"7E2", QSerialPort::Data7, QSerialPort::EvenParity, QSerialPort::TwoStop, 11},
        {"8S2", QSerialPort::Data8, QSerialPort::SpaceParity, QSerialPort::TwoStop, 12},
        {"5N1.5", QSerialPort::Data5, QSerialPort::NoParity, QSerialPort::OneAndHalfStop, 7.5},
    };
    for (const Row& r : rows) {
        SerialSettings s;
        s.dataBits = r.data;
        s.parity = r.parity;
        s.stopBits = r.stop;
        EXPECT_EQ(BitsPerCharacter(s), r.bits) << r.name;
        EXPECT_EQ(SerialLine(s).BitsPerByte(), r.bits) << r.name;
    }
}
