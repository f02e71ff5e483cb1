// Socket listings of port reclaim: /proc/net/tcp(6) lines and netstat lines,
// and the decision which of them to act on. The system side is played by a
// fake that only ever names this process, which reclaim never ends.
#include "FuzzSupport.h"

#include "app/PortOwners.h"
#include "app/PortReclaim.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    return 0;
}

namespace {

class ListingOwners : public PortOwners
{
public:
    ListingOwners(const QString &listing, bool proc) : listing(listing), proc(proc) {}
    QString listSockets(quint16) override { return listing; }
    SocketLine parseLine(const QString &line) const override
    {
        return proc ? parseProcNetLine(line) : parseNetstatLine(line);
    }
    QList<qint64> processesOf(qint64) override { return {QCoreApplication::applicationPid()}; }
    EndResult endProcess(qint64) override
    {
        abort(); // nothing but this process is ever named
    }

    QString listing;
    bool proc;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString listing = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    for (bool proc : {true, false}) {
        ListingOwners owners(listing, proc);
        for (const QString &line : listing.split('\n')) {
            const SocketLine s = owners.parseLine(line);
            FUZZ_CHECK(s.fieldCount >= 0);
        }
        FUZZ_CHECK(freePortOnce(5170, owners, [](int) {}));
    }
    return 0;
}
