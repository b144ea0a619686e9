// A command line's FILE argument, where "-" is standard input or output.
#include "tools/common/Files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using quorlin::tools::OpenFileOrStandard;

TEST(OpenFileOrStandard, ADashIsStandardInputForReadingAndStandardOutputForWriting) {
    QFile in;
    ASSERT_TRUE(OpenFileOrStandard(in, QString::fromLatin1("-"), QIODevice::ReadOnly));
    // Equal descriptors show that the QFile uses the process's own stream and not a file named
    // "-".
    EXPECT_EQ(in.handle(), fileno(stdin));
    QFile out;
    ASSERT_TRUE(OpenFileOrStandard(out, QString::fromLatin1("-"), QIODevice::WriteOnly));
    EXPECT_EQ(out.handle(), fileno(stdout));
}

TEST(OpenFileOrStandard, AnyOtherNameIsAFileAndAMissingOneSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1("screen.csv"));
    QFile write;
    ASSERT_TRUE(OpenFileOrStandard(write, path, QIODevice::WriteOnly | QIODevice::Text));
    write.write("D, 100, 2\n");
    // QFile buffers what is written; without the close, the second QFile could find the file still
    // empty.
    write.close();
    QFile read;
    ASSERT_TRUE(OpenFileOrStandard(read, path, QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(read.readAll(), QByteArray("D, 100, 2\n"));

    // The folder is new and nothing creates none.csv. Opening with ReadOnly does not create it
    // either, so the open has to fail.
    QFile missing;
    EXPECT_FALSE(OpenFileOrStandard(missing, dir.filePath(QString::fromLatin1("none.csv")),
                                    QIODevice::ReadOnly));
    EXPECT_FALSE(missing.errorString().isEmpty());
}
