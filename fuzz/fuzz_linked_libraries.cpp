// The host's reader of a driver file's dependencies on arbitrary bytes: both readers, ELF and
// PE, whatever the platform, through a seekable device over the input as over a file.
#include "tools/host/loader/LinkedLibraries.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_linked_libraries: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorlin::host;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    for (int pe = 0; pe < 2; ++pe) {
        QBuffer file(&bytes);
        file.open(QIODevice::ReadOnly);
        QStringList names;
        QString why;
        const bool read = pe ? PeImports(file, names, why) : ElfNeeded(file, names, why);
        if (!read) {
            Require(names.isEmpty(), "names left after a refusal");
            Require(why.startsWith(QLatin1String("is ")), "a refusal without its reason");
            continue;
        }
        Require(names.size() <= kMaxLinkedLibraries, "more names than the limit");
        qint64 total = 0;
        for (const QString& n : names) {
            Require(n.size() <= kMaxLibraryNameBytes, "a name longer than the limit");
            total += n.size();
        }
        Require(total <= kMaxLinkedNameBytes, "more bytes of names than the limit");
        QString which;
        const int major = QtMajorOf(names, &which);
        Require(major == 0 || names.contains(which), "a Qt major from no name");
    }
    return 0;
}
