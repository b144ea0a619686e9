#include "quorlin/Quorlin.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

// Failures show the text rather than its bytes (toStdString is Latin-1 under Qt 4).
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toUtf8().constData() << '"';
}

namespace {

struct Message {
    const char* zh;
    const char* en;
};

const Message kMismatch{"寄存器和地址类型不匹配!", "The register and address type isn't match!"};
const Message kEmpty{"寄存器地址不能为空!", "The register address can not be null!"};
const Message kSpace{"寄存器地址不能包含空格!", "The register address can not contain spaces!"};
const Message kWordRange{"地址格式:dddd, 范围:0~9999", "Address Format:dddd, range:0~9999"};
const Message kDrcRange{"地址格式:dddd, 范围:200~255", "Address Format:dddd, range:200~255"};
const Message kNoRegister{"无此寄存器!", "Didn't have this register!"};
const Message kClamped{
    "复制已超出地址最大限制, 是否继续复制?",
    "Copy has exceeded the maximum limit of the address, and whether to continue copying?"};

const int kLanguages[] = {0, 1, 2};

QString Expected(const Message* message, int language) {
    if (!message) return QString();
    if (language == 0) return QString::fromUtf8(message->zh);
    if (language == 1) return QString::fromUtf8(message->en);
    return QString();
}

std::string Trace(const char* name, int language) {
    return std::string(name) + ", language " + std::to_string(language);
}

// Written before each call, so that a row can tell "stored" from "left alone".
constexpr int kUntouched = 0x5A5A5A5A;

struct CheckRow {
    const char* name;
    const char* regType;
    const char* addressText;
    int extent;
    int addrKind;
    const Message* message; // null: valid
    int stored;
};

const CheckRow kCheckRows[] = {
    {"word address inside the range", "D", "100", 0, 1, nullptr, 100},
    {"last word address", "D", "9999", 0, 1, nullptr, 9999},
    {"last word address with one more register", "D", "9999", 1, 1, &kWordRange, 9999},
    {"extent reaching 9999 exactly", "D", "0", 9999, 1, nullptr, 0},
    {"extent one past 9999", "D", "1", 9999, 1, &kWordRange, 1},
    {"extent that would wrap a 32-bit sum", "R", "9999", INT_MAX, 1, &kWordRange, 9999},
    {"first word address", "F", "0", 0, 1, nullptr, 0},
    {"word address past 9999", "TR", "10000", 0, 1, &kWordRange, 10000},
    {"negative word address", "CR", "-1", 0, 1, &kWordRange, -1},
    {"leading zeros", "D", "0042", 0, 1, nullptr, 42},
    {"digits followed by a letter", "D", "12a", 0, 1, &kWordRange, -1},
    {"number beyond int", "D", "99999999999", 0, 1, &kWordRange, -1},
    {"bit type with bit kind", "X", "100", 0, 0, nullptr, 100},
    {"last bit address", "C", "9999", 0, 0, nullptr, 9999},
    {"bit address past 9999", "M", "10000", 0, 0, &kWordRange, 10000},
    {"bit type with word kind", "X", "100", 0, 1, &kMismatch, kUntouched},
    {"word type with bit kind", "D", "100", 0, 0, &kMismatch, kUntouched},
    {"kind other than 0 and 1", "D", "100", 0, 2, &kMismatch, kUntouched},
    {"mismatch comes before the empty check", "Y", "", 0, 1, &kMismatch, kUntouched},
    {"empty address", "D", "", 0, 1, &kEmpty, kUntouched},
    {"space between digits", "D", "1 2", 0, 1, &kSpace, kUntouched},
    {"leading space", "S", " 12", 0, 0, &kSpace, kUntouched},
    {"DRC below 200", "DRC", "199", 0, 1, &kDrcRange, 199},
    {"DRC 200", "DRC", "200", 0, 1, nullptr, 200},
    {"DRC 255", "DRC", "255", 0, 1, nullptr, 255},
    {"DRC above 255", "DRC", "256", 0, 1, &kDrcRange, 256},
    {"DRC extent reaching 255 exactly", "DRC", "200", 55, 1, nullptr, 200},
    {"DRC extent one past 255", "DRC", "201", 55, 1, &kDrcRange, 201},
    {"DRC with bit kind", "DRC", "200", 0, 0, &kMismatch, kUntouched},
    {"lower-case type with word kind", "d", "100", 0, 1, &kNoRegister, 100},
    {"lower-case type with bit kind", "d", "100", 0, 0, &kMismatch, kUntouched},
    {"type prefix", "DR", "100", 0, 1, &kNoRegister, 100},
    {"empty type", "", "5", 0, 1, &kNoRegister, 5},
    {"unknown type with an empty address", "Q", "", 0, 1, &kEmpty, kUntouched},
};

TEST(CheckAddrCorrect, FirstFailedCheckInEachLanguage) {
    for (const CheckRow& row : kCheckRows) {
        for (int language : kLanguages) {
            SCOPED_TRACE(Trace(row.name, language));
            const QString type = QString::fromUtf8(row.regType);
            const QString text = QString::fromUtf8(row.addressText);
            const QString expected = Expected(row.message, language);

            int stored = kUntouched;
            EXPECT_EQ(CheckAddrCorrect(type, text, &stored, row.extent, language, row.addrKind),
                      expected);
            EXPECT_EQ(stored, row.stored);

            // Without a place to store the address the answer is the same.
            EXPECT_EQ(CheckAddrCorrect(type, text, nullptr, row.extent, language, row.addrKind),
                      expected);
        }
    }
}

struct ToIntRow {
    const char* name;
    const char* addressText;
    int value;
};

const ToIntRow kToIntRows[] = {
    {"plain number", "100", 100},     {"leading zeros", "0042", 42},
    {"letters", "abc", -1},           {"digits followed by a letter", "12a", -1},
    {"empty text", "", -1},           {"hexadecimal is not decimal", "0x10", -1},
    {"negative number", "-7", -7},    {"largest int", "2147483647", INT_MAX},
    {"beyond int", "2147483648", -1},
};

TEST(AddrStringToInt, DecimalValueWhateverTheType) {
    const char* const types[] = {"D", "X", "DRC", "Q", ""};
    for (const ToIntRow& row : kToIntRows) {
        for (const char* type : types) {
            SCOPED_TRACE(std::string(row.name) + ", type \"" + type + "\"");
            EXPECT_EQ(AddrStringToInt(QString::fromUtf8(type), QString::fromUtf8(row.addressText)),
                      row.value);
        }
    }
}

struct CopyRow {
    const char* name;
    const char* regType;
    int start;
    int copies;
    int step;
    std::vector<const char*> texts;
    std::vector<int> addresses;
    bool clamped;
};

const CopyRow kCopyRows[] = {
    {"copies a step apart", "D", 10, 3, 5, {"15", "20", "25"}, {15, 20, 25}, false},
    {"DRC run clamped at 255",
     "DRC",
     250,
     10,
     1,
     {"251", "252", "253", "254", "255", "255", "255", "255", "255", "255"},
     {251, 252, 253, 254, 255, 255, 255, 255, 255, 255},
     true},
    {"DRC copy landing on 255", "DRC", 251, 1, 4, {"255"}, {255}, false},
    {"DRC copy past 255", "DRC", 251, 1, 5, {"255"}, {255}, true},
    {"copy landing on 9999", "D", 9990, 1, 9, {"9999"}, {9999}, false},
    {"copy past 9999", "X", 9990, 1, 10, {"9999"}, {9999}, true},
    {"last copy clamped", "TR", 9997, 3, 1, {"9998", "9999", "9999"}, {9998, 9999, 9999}, true},
    {"DRC below 200 unchanged", "DRC", 100, 2, 50, {"150", "200"}, {150, 200}, false},
    {"no copies", "D", 10, 0, 5, {}, {}, false},
    {"negative copies", "D", 10, -3, 5, {}, {}, false},
    {"unknown type", "Q", 10, 3, 5, {}, {}, false},
    {"lower-case type", "drc", 250, 10, 1, {}, {}, false},
    {"negative step gives signed texts", "D", 5, 3, -5, {"0", "-5", "-10"}, {0, -5, -10}, false},
    {"negative start gives signed texts", "M", -10, 2, 0, {"-10", "-10"}, {-10, -10}, false},
    {"sum beyond int is clamped", "D", INT_MAX, 2, INT_MAX, {"9999", "9999"}, {9999, 9999}, true},
    {"sum below int stops at the smallest int",
     "D",
     INT_MIN,
     2,
     INT_MIN,
     {"-2147483648", "-2147483648"},
     {INT_MIN, INT_MIN},
     false},
};

TEST(AddrMutilCopy, CopiesAndQuestionInEachLanguage) {
    for (const CopyRow& row : kCopyRows) {
        for (int language : kLanguages) {
            SCOPED_TRACE(Trace(row.name, language));
            QList<QString> texts;
            texts << QString::fromLatin1("old") << QString::fromLatin1("entries");
            QVector<int> addresses;
            addresses << 77 << 78 << 79;

            const QString result = AddrMutilCopy(QString::fromUtf8(row.regType), row.start,
                                                 row.copies, row.step, texts, addresses, language);

            EXPECT_EQ(result, Expected(row.clamped ? &kClamped : nullptr, language));
            // Compared as standard containers, which also show the entries on failure.
            std::vector<std::string> gotTexts;
            for (const QString& t : texts)
                gotTexts.push_back(t.toUtf8().constData());
            EXPECT_EQ(gotTexts, std::vector<std::string>(row.texts.begin(), row.texts.end()));
            EXPECT_EQ(std::vector<int>(addresses.begin(), addresses.end()), row.addresses);
        }
    }
}

// Stands in for a translation that the host loads.
class ReplacingTranslator : public QTranslator {
  public:
    bool isEmpty() const override { return false; }
    // Qt 4's virtual has no plural argument; Qt 5 and 6 call the one with it.
#if QT_VERSION >= 0x050000
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(n);
#else
    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation) const override {
#endif
        Q_UNUSED(disambiguation);
        if (qstrcmp(context, "QObject") != 0) return QString();
        if (qstrcmp(sourceText, kNoRegister.en) == 0)
            return QString::fromLatin1("Unknown register type");
        if (qstrcmp(sourceText, kNoRegister.zh) == 0)
            return QString::fromLatin1("Unknown register type (zh)");
        if (qstrcmp(sourceText, kClamped.en) == 0)
            return QString::fromLatin1("Copies were clamped; go on?");
        return QString();
    }
};

TEST(AddressMessages, InstalledTranslatorReplacesThem) {
    static int argc = 1;
    static char name[] = "AddressToolsTest";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ReplacingTranslator translator;
#if QT_VERSION >= 0x050000
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
#else
    QCoreApplication::installTranslator(&translator); // returns nothing in Qt 4
#endif

    EXPECT_EQ(
        CheckAddrCorrect(QString::fromLatin1("d"), QString::fromLatin1("1"), nullptr, 0, 1, 1),
        QString::fromLatin1("Unknown register type"));
    EXPECT_EQ(
        CheckAddrCorrect(QString::fromLatin1("d"), QString::fromLatin1("1"), nullptr, 0, 0, 1),
        QString::fromLatin1("Unknown register type (zh)"));
    QList<QString> texts;
    QVector<int> addresses;
    EXPECT_EQ(AddrMutilCopy(QString::fromLatin1("DRC"), 255, 1, 1, texts, addresses, 1),
              QString::fromLatin1("Copies were clamped; go on?"));
    // A text the translation does not know stays as written.
    EXPECT_EQ(
        CheckAddrCorrect(QString::fromLatin1("X"), QString::fromLatin1("1"), nullptr, 0, 1, 1),
        Expected(&kMismatch, 1));

    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(
        CheckAddrCorrect(QString::fromLatin1("d"), QString::fromLatin1("1"), nullptr, 0, 1, 1),
        Expected(&kNoRegister, 1));
}

} // namespace
