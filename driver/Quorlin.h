#ifndef QUORLIN_DRIVER_QUORLIN_H
#define QUORLIN_DRIVER_QUORLIN_H

#include "image/RegisterImage.h"
#include <quorlin/Quorlin.h>

#include <QList>
#include <QMutex>

#include <atomic>
#include <deque>
#include <utility>
#include <vector>

/** The driver: lists, send queue, register image and the two locks. The library holds one
 *  static instance behind its exports; tests may build their own.
 *
 *  Lock order: listMutex before imageMutex, held together only while the scheduler stores the
 *  values of a write it has just built. HostCallback runs with listMutex held. */
class Quorlin {
  public:
    QUORLIN_API Quorlin();
    ~Quorlin();
    Quorlin(const Quorlin&) = delete;
    Quorlin& operator=(const Quorlin&) = delete;

    // Set-up
    void SetComInfo(ComInfo* info);
    void FlashLocalRegister(int a, int b, int c);
    void RegistCallBackFuncIntf(HostCallback fn, int context);

    // Poll loop (one thread)
    FrameItem* ComCommunication();
    int DataCom(QByteArray* reply);

    // Variable lists
    int AddListReadVar(const VarItem* item);
    int AddListWriteVar(const VarItem* item);
    int AddListOnceReadVar(VarItem* item);
    int ReCreatReadVarList(const QList<VarSpec>& specs);

    // Host values
    int GetRegisterData(const QString* type, int address, int station, QByteArray* out, int count);
    int SetRegisterData(const QString* type, int address, int station, const QByteArray* values,
                        int count);

  private:
    // Tests, benchmarks and fuzzers look inside through this one door (tests/support).
    friend struct QuorlinProbe;

    /** The list that fed the frame at the head of the sendQueue. */
    enum class ListMode { Read = 0, Write = 1, Once = 2, None = 100 };

    using TagPair = std::pair<int, int>;
    /** Accepted reply (1) or the failure code DataCom reports once the retries are used up. */
    int EvaluateResponse(const QByteArray& reply, int length);
    bool MultiStation() const { return comInfo->multiStation != 0; }
    void QueueFrame(FrameItem&& frame);
    /** Gives up the head of a list that cannot become a frame; listMutex held. */
    void DropUnbuildable(ListMode mode);
    /** Finishes the head of the list fed by `mode`; listMutex held. */
    void Advance(ListMode mode, bool failed);
    void NotifyAndRemoveHead(QList<VarItem>& list, std::vector<TagPair>& failedPairs, bool failed);
    void StoreWrite(const VarItem& item);
    /** Appends to the write list unless it is full; listMutex held. Returns the list's length. */
    int AppendWrite(const VarItem& item);

    int localRegArgs[3] = {0, 0, 0};
    ComInfo* comInfo = nullptr;
    QList<VarItem> readList;
    QList<VarItem> writeList;
    QList<VarItem> onceReadList;
    // A deque keeps the head's address stable while the host holds it.
    std::deque<FrameItem> sendQueue;
    // The buffer of the last answered frame, spelled over by the next one, so that polling
    // allocates no frame; a host that kept a copy keeps its bytes, as the buffer is shared.
    QByteArray spareFrame;
    QMutex listMutex;
    QMutex imageMutex;
    ListMode commMode = ListMode::None;
    int writeTurns = 0;
    int onceTurns = 0;
    int cycleCount = 0;
    // Read by SetRegisterData on host threads while the poll thread changes it.
    std::atomic<bool> commFailed{false};
    HostCallback hostCallback = nullptr;
    int callbackContext = 0;
    quorlin::RegisterImage image; // the register image and stationValues

    // Pairs of a write or one-shot list whose held-back notification must report a give-up.
    std::vector<TagPair> failedWritePairs;
    std::vector<TagPair> failedOncePairs;
    // hostSubTag of the next SetRegisterData call that queues items.
    std::atomic<int> writeSequence{0};
};

#endif
