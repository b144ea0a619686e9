#ifndef QUORLIN_TESTS_SCRIPTEDPLC_H
#define QUORLIN_TESTS_SCRIPTEDPLC_H

#include "protocol/Frame.h"
#include "support/FrameText.h"
#include <quorlin/Quorlin.h>

#include <QByteArray>
#include <QString>

#include <deque>
#include <map>
#include <vector>

class Quorlin;

/** An in-process PLC for tests: answers request frames from its own memory, per station, and
 *  can be told to fail the next replies. */
class ScriptedPlc {
  public:
    /** WrongLength adds a character; NoData answers with a well-formed frame without the data,
     *  as a PLC's error reply would be. */
    enum class Fault {
        None,
        NoReply,
        WrongLength,
        NoData,
        BadChecksum,
        WrongStation,
        WrongCommand
    };

    /** Memory of one station: points of the six bit types, 16-bit registers, DRC by index. */
    struct Station {
        std::map<QString, std::vector<bool>> points;
        std::map<QString, std::vector<quint16>> words;
        std::vector<quint32> drc = std::vector<quint32>(56, 0);
        Station();
    };

    Station& station(int number) { return stations_[number]; }
    bool point(int st, const QString& type, int p) { return station(st).points[type].at(p); }
    quint16 word(int st, const QString& type, int r) { return station(st).words[type].at(r); }

    /** Faults applied to the next replies, one each, in order. */
    void failNext(Fault fault, int times = 1);
    /** Stations that never answer. */
    void setDead(int st) { dead_.push_back(st); }

    /** The reply to one request, as a PLC would send it; empty for no reply. */
    QByteArray answer(const QByteArray& request);

    int requests() const { return requests_; }
    std::vector<QByteArray> log; ///< every request seen

  private:
    QByteArray reply(const QByteArray& request, bool& understood);
    std::map<int, Station> stations_;
    std::deque<Fault> faults_;
    std::vector<int> dead_;
    int requests_ = 0;
};

using quorlin::ReplyFrame; ///< replies as the PLC sends them

/** Runs the poll loop of `driver` against `plc` for at most `frames` requests; returns the number
 *  of frames sent. Stops early when two turns in a row have nothing to send. */
int Poll(Quorlin& driver, ScriptedPlc& plc, int frames, std::vector<int>* results = nullptr);

/** A ComInfo with the usual test settings. */
ComInfo TestComInfo(int maxPerRequest = 64, int retryLimit = 2);

/** A VarItem of the given type, address, count and station. */
VarItem Item(const char* type, int address, int count, int station = 1, int access = 0);

#endif

/** Records HostCallback calls; a plain function cannot carry state, so the log is global. */
struct Callback {
    int tag, hostTag, hostSubTag, status;
    bool operator==(const Callback& o) const {
        return tag == o.tag && hostTag == o.hostTag && hostSubTag == o.hostSubTag &&
               status == o.status;
    }
};
std::vector<Callback>& CallbackLog();
void RecordCallback(int tag, int hostTag, int hostSubTag, int status);
