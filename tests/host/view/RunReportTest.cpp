// The --report file on every kind of target: a regular file replaced only by a complete new one,
// devices and FIFOs written in place and never replaced, symbolic links never written through,
// and every failed write an error with the file's name and the usage exit status.
#include "tools/host/view/RunReport.h"
#include "tools/host/app/ExitReport.h"
#include "tools/host/poll/RunStatistics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace quorlin::host;

namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing file cannot
// be mistaken for an empty one. The marker is not JSON either, so HoldsTheReport() is false for
// it.
QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE returns from this helper only: the test is marked as failed, but the caller goes on.
// The bytes are flushed when `f` goes out of scope, so the file is complete once Put() returns.
void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// lstat looks at the path itself, so a link to a device does not count as a device here.
bool IsCharDevice(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// With stat instead of lstat the link would be followed and this could never be true.
bool IsLink(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

/** A report big enough that a small file-size limit cuts it. */
QJsonObject Report() {
    QJsonObject r;
    r.insert(L("line"), L("/dev/pts/3 9600 8N1"));
    QJsonArray variables;
    // The 40 entries, D100 to D139, are counted again by HoldsTheReport(), so the two numbers must
    // change together. They also make the report over 1000 bytes long, far past the 100-byte limit
    // that one case sets.
    for (int i = 0; i < 40; ++i)
        variables.append(QJsonObject{{L("type"), L("D")}, {L("address"), 100 + i}});
    r.insert(L("variables"), variables);
    return r;
}

/** A folder for one case, with device nodes of its own when the test runs as root: a writer
 *  that wrongly replaced its target would then replace those, not the system's. */
struct Place {
    // The folder and what the case left in it are removed when the Place is destroyed, so cases do
    // not see each other's files.
    QTemporaryDir dir;
    QString null = L("/dev/null");
    QString full = L("/dev/full");
    rlim_t fileSizeLimit = 0;   ///< set during the write when not 0
    std::unique_ptr<QFile> old; ///< the replaced file, still open
    int reader = -1;            ///< a FIFO's read end
    // Set by the target step of the case that checks permissions, and compared after the write.
    QFile::Permissions permissions;
    Place() {
        if (::geteuid() != 0) return;
        const QString n = Path("null"), f = Path("full");
        // On Linux, character device 1:3 is null and 1:7 is full. Where mknod fails, even for
        // root, the system's path set above stays in use.
        if (::mknod(QFile::encodeName(n).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0) null = n;
        if (::mknod(QFile::encodeName(f).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0) full = f;
    }
    ~Place() {
        if (reader >= 0) ::close(reader);
    }
    QString Path(const char* name) const { return dir.filePath(L(name)); }
    /** The names in the folder but the device nodes. */
    QStringList Files() const {
        // Hidden and System are needed to see leftovers: names with a leading dot, and FIFOs or
        // links to nothing, which QDir otherwise leaves out. The list comes sorted by name, and
        // the tests compare it in that order.
        QStringList names =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The nodes exist only when the test runs as root; without them in the list, the expected
        // names are the same for any user.
        names.removeAll(L("null"));
        names.removeAll(L("full"));
        return names;
    }
};

/** Writes the report to `path` as the host does at the end of a run. */
bool WriteReport(Place& place, const QString& path, QString& error) {
    // The limit holds for the whole process, so it is saved here and put back before returning;
    // otherwise later writes of the test program would be cut too.
    struct rlimit before;
    ::getrlimit(RLIMIT_FSIZE, &before);
    void (*handler)(int) = SIG_DFL;
    if (place.fileSizeLimit) {
        // Past the limit a write fails with EFBIG, for root too, once the signal is ignored.
        handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, since a process without
        // privileges could not raise it again.
        struct rlimit limited = before;
        limited.rlim_cur = place.fileSizeLimit;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // kExitIncomplete is the value HoldsTheReport() looks for. Report() does not contain an exit
    // status, so finding one shows that Write() added it.
    const bool ok = RunReport(path).Write(Report(), kExitIncomplete, QString(), error);
    if (place.fileSizeLimit) {
        ::setrlimit(RLIMIT_FSIZE, &before);
        // The handler comes back only after the limit is lifted: with the default action, a write
        // past the limit would end the process.
        std::signal(SIGXFSZ, handler);
    }
    return ok;
}

// A report cut short does not parse and gives an empty object, whose list of variables has size 0
// and not 40.
bool HoldsTheReport(const QString& path) {
    const QJsonObject r = QJsonDocument::fromJson(Contents(path)).object();
    return r.value(L("exitStatus")).toInt() == kExitIncomplete &&
           r.value(L("variables")).toArray().size() == 40;
}

// It has no "variables", so HoldsTheReport() is false for it and an old file left in place cannot
// pass for the new report.
const QByteArray kGood = "{ \"exitStatus\": 0, \"the report of an earlier run\": true }\n";

// One kind of target. With a fresh Place, `target` prepares the folder, the report is written, and
// `expect` then looks at what is left, whether the write succeeded or not.
struct Case {
    const char* name;
    std::function<QString(Place&)> target; ///< makes the target; returns the --report path
    const char* error;                     ///< null: written; else a piece of the message
    std::function<void(Place&, const QString&)> expect;
};

const Case kCases[] = {
    {"a new file holds the whole report and nothing is left beside it",
     [](Place& p) { return p.Path("report.json"); }, nullptr,
     [](Place& p, const QString& path) {
         EXPECT_TRUE(HoldsTheReport(path));
         EXPECT_EQ(p.Files(), QStringList{L("report.json")});
     }},
    {"a regular file is replaced by a complete new one, its permissions kept",
     [](Place& p) {
         const QString path = p.Path("report.json");
         Put(path, kGood);
         QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
         // The permissions are read back rather than taken from the line above, because Qt also
         // reports flags for the current user, which were not in the set passed in.
         p.permissions = QFile::permissions(path);
         // Opened before the write on purpose: an open file keeps its old content when another
         // file takes over its name, but would show the new bytes if it were rewritten in place.
         p.old.reset(new QFile(path));
         p.old->open(QIODevice::ReadOnly);
         return path;
     },
     nullptr,
     [](Place& p, const QString& path) {
         EXPECT_TRUE(HoldsTheReport(path));
         // A reader of the old report still reads it whole: it was replaced, not rewritten.
         EXPECT_EQ(p.old->readAll(), kGood);
         EXPECT_EQ(QFile::permissions(path), p.permissions);
         EXPECT_EQ(p.Files(), QStringList{L("report.json")});
     }},
    {"a good report is kept when the new one cannot be written whole",
     [](Place& p) {
         Put(p.Path("report.json"), kGood);
         // The old report is already on disk when the limit takes effect, so only the new one
         // meets it.
         p.fileSizeLimit = 100;
         return p.Path("report.json");
     },
     "File too large",
     [](Place& p, const QString& path) {
         EXPECT_EQ(Contents(path), kGood);
         // A partly written temporary file would show up here as a second name.
         EXPECT_EQ(p.Files(), QStringList{L("report.json")});
     }},
    {"/dev/null is written in place and stays a device", [](Place& p) { return p.null; }, nullptr,
     [](Place&, const QString& path) { EXPECT_TRUE(IsCharDevice(path)); }},
    {"/dev/full is an error that names the disk full, and stays a device",
     [](Place& p) { return p.full; }, "No space left on device",
     [](Place& p, const QString& path) {
         EXPECT_TRUE(IsCharDevice(path));
         EXPECT_TRUE(p.Files().isEmpty()) << p.Files().join(L(" ")).toStdString();
     }},
    {"a link to a regular file is refused; the link and the file stay as they were",
     [](Place& p) {
         // QFile::link makes the second path a link to the first, so the report path is the link
         // and "passwd" is the file behind it.
         Put(p.Path("passwd"), kGood);
         QFile::link(p.Path("passwd"), p.Path("report.json"));
         return p.Path("report.json");
     },
     "it is a symbolic link, followed only to a device or FIFO",
     [](Place& p, const QString& path) {
         EXPECT_TRUE(IsLink(path));
         EXPECT_EQ(Contents(p.Path("passwd")), kGood);
     }},
    {"a link to nothing is refused and creates nothing",
     [](Place& p) {
         QFile::link(p.Path("planted"), p.Path("report.json"));
         return p.Path("report.json");
     },
     "symbolic link",
     [](Place& p, const QString& path) {
         EXPECT_TRUE(IsLink(path));
         // The file behind the link is checked by its own name, since writing through the link
         // would have created it.
         EXPECT_FALSE(QFile::exists(p.Path("planted")));
     }},
    {"a link to a device (as /dev/stdout is) is written through, in place",
     [](Place& p) {
         QFile::link(p.null, p.Path("out"));
         return p.Path("out");
     },
     nullptr,
     [](Place& p, const QString& path) {
         EXPECT_TRUE(IsLink(path));
         EXPECT_TRUE(IsCharDevice(p.null));
     }},
    {"a FIFO that a program reads gets the report in place",
     [](Place& p) {
         const QString path = p.Path("fifo");
         ::mkfifo(QFile::encodeName(path).constData(), 0600);
         // The read end must be open before the write, or this would be the case of a FIFO that
         // nobody reads. O_NONBLOCK lets it open without waiting for a writer.
         p.reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
         return path;
     },
     nullptr,
     [](Place& p, const QString&) {
         // Nobody reads until the write has returned, so the report has to fit in the buffer of
         // the pipe. The array holds 65536 bytes, far more than the report takes.
         QByteArray got(1 << 16, '\0');
         const ssize_t n = ::read(p.reader, got.data(), size_t(got.size()));
         // A failed read returns -1 and is treated as no data, which then fails the JSON check.
         got.resize(n > 0 ? int(n) : 0);
         EXPECT_TRUE(QJsonDocument::fromJson(got).object().contains(L("exitStatus")));
     }},
    {"a FIFO that nobody reads is an error at once, not a wait",
     [](Place& p) {
         // No read end is opened here. An ordinary open for writing would wait for a reader and
         // hang the test.
         const QString path = p.Path("fifo");
         ::mkfifo(QFile::encodeName(path).constData(), 0600);
         return path;
     },
     "no program is reading it", [](Place&, const QString&) {}},
    {"a directory is refused", [](Place& p) { return p.dir.path(); }, "it is a directory",
     [](Place&, const QString&) {}},
    {"a path through a regular file is an error",
     [](Place& p) {
         Put(p.Path("plain"), kGood);
         return p.Path("plain/report.json");
     },
     "Not a directory",
     [](Place& p, const QString&) { EXPECT_EQ(Contents(p.Path("plain")), kGood); }},
    {"a folder removed before the end is an error",
     [](Place& p) {
         // The folder is made and removed again before the write, so the report path names a
         // parent that no longer exists.
         QDir(p.dir.path()).mkdir(L("gone"));
         QDir(p.dir.path()).rmdir(L("gone"));
         return p.Path("gone/report.json");
     },
     "No such file or directory", [](Place&, const QString&) {}},
};

} // namespace

TEST(RunReport, WritesEveryKindOfTargetSafelyOrSaysWhyNot) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own Place, which must live until `expect` has run: it owns the
        // folder, the open old file and the read end of the FIFO.
        Place place;
        ASSERT_TRUE(place.dir.isValid());
        const QString path = c.target(place);
        QString error;
        const bool written = WriteReport(place, path, error);
        EXPECT_EQ(written, c.error == nullptr) << error.toStdString();
        if (c.error) {
            // The message must name the path as it was given, which for a link is the link and not
            // its target.
            EXPECT_TRUE(error.startsWith(L("cannot write report %1: ").arg(path)))
                << error.toStdString();
            EXPECT_TRUE(error.contains(L(c.error))) << error.toStdString();
            EXPECT_EQ(error.count(QLatin1Char('\n')), 0);
        }
        c.expect(place, path);
    }
}

TEST(RunReport, RefusesALinkOrADirectoryBeforeTheRunAndLeavesNoProbeBehind) {
    Place place;
    Put(place.Path("passwd"), kGood);
    QFile::link(place.Path("passwd"), place.Path("link.json"));
    QString error;
    EXPECT_FALSE(RunReport(place.Path("link.json")).Check(error));
    EXPECT_TRUE(error.contains(L("symbolic link"))) << error.toStdString();
    EXPECT_FALSE(RunReport(place.dir.path()).Check(error));
    EXPECT_TRUE(error.contains(L("it is a directory"))) << error.toStdString();
    EXPECT_TRUE(RunReport(place.Path("report.json")).Check(error)) << error.toStdString();
    // The full device passes the check, because only writing data to it fails; that error belongs
    // to the end of the run.
    EXPECT_TRUE(RunReport(place.full).Check(error)) << error.toStdString();
    // Neither report.json nor a trial file may remain, although Check() accepted that path.
    EXPECT_EQ(place.Files(), (QStringList{L("link.json"), L("passwd")}));
}

TEST(ExitReport, AReportThatCannotBeWrittenEndsTheRunWithTheUsageStatus) {
    Place place;
    // The run itself is reported as kExitDone in both halves, so the different results come from
    // the report target alone.
    const ExitReport exit(place.full, L("libQuorlin.so"));
    EXPECT_EQ(
        exit.Finished(QJsonObject(), L("libQuorlin.so"), kExitDone, L("/dev/pts/3"), QString()),
        kExitUsage);
    const ExitReport written(place.Path("report.json"), L("libQuorlin.so"));
    EXPECT_EQ(
        written.Finished(QJsonObject(), L("libQuorlin.so"), kExitDone, L("/dev/pts/3"), QString()),
        kExitDone);
    // The default of -1 makes a missing "exitStatus" differ from a stored 0.
    EXPECT_EQ(QJsonDocument::fromJson(Contents(place.Path("report.json")))
                  .object()
                  .value(L("exitStatus"))
                  .toInt(-1),
              kExitDone);
}
