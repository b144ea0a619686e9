/*
 * Quorlin: communication driver for station-addressed ASCII PLCs on a serial line.
 *
 * This is the whole host interface: the records that the host and the driver share and the
 * exported functions. The host owns the port and the timing; the driver decides what to send,
 * spells the frames, judges the replies and keeps a copy of the PLC's registers.
 *
 * Threads. The driver starts no thread. ComCommunication and DataCom form the poll loop and must
 * be called from one thread only (the communication thread). GetRegisterData, SetRegisterData,
 * AddListWriteVar, AddListOnceReadVar, AddListReadVar and ReCreatReadVarList may be called from
 * any thread while the loop runs. SetComInfo, FlashLocalRegister and RegistCallBackFuncIntf are
 * set-up calls, to be made before polling starts. The address tools may be called at any time.
 *
 * HostCallback runs on the communication thread inside DataCom (or ComCommunication) while the
 * driver holds its list lock: it must not call AddListReadVar, AddListWriteVar,
 * AddListOnceReadVar, ReCreatReadVarList, SetRegisterData, ComCommunication or DataCom.
 *
 * Nothing is thrown and nothing is printed; results are the documented integers. Entry points
 * that need the ComInfo record do nothing and return 0 (or null) until SetComInfo has been
 * called, and null pointers are refused the same way.
 *
 * Records no frame can spell. A record whose address, station or count its frame cannot spell
 * exactly (addresses 0 to 15999 in four digits, 0 to 159999 in five for R, D and F, the DRC
 * index + 200 in four; stations 0 to 255; counts up to 255 in the field, so 15 groups of T or C
 * points and 127 DRC registers in a read), or a bit write of other than one point, is never
 * sent, however it was delivered: at its turn ComCommunication returns null, a write or one-shot
 * read is given up at once with QUORLIN_STATUS_GIVEN_UP and stores nothing, and a cyclic block
 * is passed over.
 */
#ifndef QUORLIN_QUORLIN_H
#define QUORLIN_QUORLIN_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#if defined(_WIN32)
#if defined(QUORLIN_BUILDING)
#define QUORLIN_API __declspec(dllexport)
#else
#define QUORLIN_API __declspec(dllimport)
#endif
#else
#define QUORLIN_API __attribute__((visibility("default")))
#endif

/** The host's communication settings and status record. The host owns it and keeps it alive
 *  while the driver is in use; the driver reads and writes its fields in place, without locking,
 *  from the communication thread. */
struct ComInfo {
    int reserved1, reserved2, reserved3, reserved4;
    int maxPerRequest; ///< largest block of one request: words, or 8-bit groups for bit types
    int reserved5;
    int stationNo;     ///< the PLC's station number in single-station operation
    int retryLimit;    ///< failed replies tolerated before an item is given up
    int retryCount;    ///< driver: failed replies since the last give-up or accepted reply
    int multiStation;  ///< 0: one PLC, fixed image; otherwise each item keeps its own station
    int zeroedField1;  ///< driver: set to 0 by SetComInfo
    int framesPerItem; ///< driver: frames queued for the current item (always 1)
    int framesDone;    ///< driver: accepted replies for the current item
    int zeroedField2;  ///< driver: set to 0 by SetComInfo
    int hostParam1;    ///< copied into the records the driver creates
    int hostParam2;    ///< copied into the records the driver creates
    int runMode;       ///< QUORLIN_RUN_MODE_SEND: host writes go to the PLC; else image only
    int scanDone;      ///< driver: 1 when a whole scan completed without failure or nothing to send
    int callbackTag;   ///< first argument of every HostCallback call
};

/** One variable or block: register type, address, station, count, access and the bytes of a
 *  write. The lists keep their own copies. */
struct VarItem {
    int hostTag;    ///< passed back to HostCallback; 0..11 is added to DataCom's failure codes
    int hostSubTag; ///< passed back to HostCallback
    int access;     ///< 0 read, 1 write
    int hostParam1, hostParam2, spare1;
    QString regType;     ///< "X" "Y" "M" "S" "T" "C" "R" "D" "F" "TR" "CR" "DRC", exact text
    QString addressText; ///< carried, never interpreted
    int spare2;
    int address; ///< first register, first bit for bit types, index 0..55 (number - 200) for DRC
    int station; ///< PLC station of the request
    int count;   ///< registers (DRC: 32-bit registers); bits in writes; 8-bit groups in bit reads
    int reserved1, reserved2;
    QByteArray data; ///< bytes to write; empty for reads
};

/** The host's description of one screen variable, for ReCreatReadVarList. */
struct VarSpec {
    QString text1;
    quint8 flag1, flag2, flag3, flag4;
    QString text2;
    QString addressText; ///< copied into the blocks built from it
    QString regType;     ///< register type text
    int count;           ///< registers (DRC: 32-bit registers) or bits
    int spare;
    int address; ///< first register or first bit; DRC: index 0..55
};

/** One request frame, with what is needed to judge and decode its reply. */
struct FrameItem {
    QByteArray frame;    ///< request bytes, STX through ETX
    int frameLength;     ///< bytes in frame
    int replyLength;     ///< bytes the reply must have (9 + replyDataLength)
    int replyDataOffset; ///< offset of the reply's first data character: 6 for reads, 0 for writes
    int replyDataLength; ///< data characters in the reply; 0 for writes
    VarItem source;      ///< copy of the item the frame was built from
    int reserved[3];
};

/** The host's completion callback: (callbackTag, hostTag, hostSubTag, status), status
 *  QUORLIN_STATUS_DONE (1) when a write or one-shot read finished normally,
 *  QUORLIN_STATUS_GIVEN_UP (2) when it was given up. */
typedef void (*HostCallback)(int, int, int, int);

/** The numbers a host compares the driver's results against. The exports keep returning int;
 *  these are the names of its values. */
enum QuorlinCode {
    QUORLIN_RETRYING = 0,        ///< DataCom: reply rejected, the frame is handed out again
    QUORLIN_ACCEPTED = 1,        ///< DataCom: reply accepted; a read's values are in the image
    QUORLIN_BAD_FRAME = 11,      ///< DataCom, retries used up: ETX, checksum, station, command
    QUORLIN_NO_REPLY = 41,       ///< DataCom, retries used up: nothing came back
    QUORLIN_WRONG_LENGTH = 71,   ///< DataCom, retries used up: the reply had the wrong length
    QUORLIN_TAG_OFFSET_MAX = 11, ///< hostTags 0 up to this are added to the three codes above
    QUORLIN_STATUS_DONE = 1,     ///< HostCallback status: the write or one-shot read finished
    QUORLIN_STATUS_GIVEN_UP = 2, ///< HostCallback status: it was given up
    QUORLIN_LIST_LIMIT = 1024,   ///< records the write and one-shot lists hold; returned when full
    QUORLIN_RUN_MODE_SEND = 2    ///< ComInfo.runMode with which host writes are sent to the PLC
};

// The exports' names are the host runtime's, spelling included (ReCreatReadVarList,
// RegistCallBackFuncIntf, AddrMutilCopy): the host looks them up by these names, so they must
// not be corrected.
extern "C" {

/** Hands the driver the host's ComInfo record and sets its zeroedField2 and zeroedField1 to 0;
 *  nothing else is reset. A later call replaces the record.
 *  @param info the host's record; it must stay alive while the driver is used. Null is ignored.
 *  Call before polling starts, from any one thread; not from HostCallback. */
QUORLIN_API void SetComInfo(ComInfo* info);

/** Stores three values for the host; no operation of the driver reads them.
 *  @param a, b, c any values. Set-up call; not from HostCallback. */
QUORLIN_API void FlashLocalRegister(int a, int b, int c);

/** Registers the completion callback, replacing any earlier one.
 *  @param fn the callback, or null for none.
 *  @param context stored and never read.
 *  Set-up call, before polling starts; not from HostCallback. */
QUORLIN_API void RegistCallBackFuncIntf(HostCallback fn, int context);

/** Returns the next request frame to transmit, or null when there is nothing to send (then
 *  ComInfo.scanDone is set to 1). Pending writes come before one-shot reads before the cyclic
 *  list, with at most five turns in a row for each of the first two. A frame whose reply failed
 *  is returned again until it is answered or given up. The frame stays owned by the driver and
 *  valid until the DataCom call that answers it.
 *  @return the head frame, or null (also before SetComInfo).
 *  Call from the communication thread only; never from HostCallback. */
QUORLIN_API FrameItem* ComCommunication();

/** Takes the reply to the frame last returned by ComCommunication, judges it, stores the values
 *  of a read and advances; finished writes and one-shot reads are reported through HostCallback.
 *  @param reply exactly the bytes received, empty when nothing came. Must not be null.
 *  @return QUORLIN_ACCEPTED (1); QUORLIN_RETRYING (0) when rejected and to be retried, also
 *  when nothing is outstanding; after the retries ran out, QUORLIN_BAD_FRAME (11) + t,
 *  QUORLIN_NO_REPLY (41) + t or QUORLIN_WRONG_LENGTH (71) + t, where t is the item's hostTag
 *  when it lies in 0..QUORLIN_TAG_OFFSET_MAX (11), else 0.
 *  Call from the communication thread only, after ComCommunication returned a frame; never from
 *  HostCallback. */
QUORLIN_API int DataCom(QByteArray* reply);

/** Appends a copy of the record to the cyclic read list. Bit types must be in read form
 *  (address a multiple of 8, count in 8-bit groups). The record is not checked here; one that no
 *  frame can spell is passed over at its turn (see the top of this header).
 *  @param item the record; must not be null. @return the list's new length, 0 for null.
 *  Any thread; not from HostCallback. */
QUORLIN_API int AddListReadVar(const VarItem* item);

/** Appends a copy of the record to the write list when it holds fewer than QUORLIN_LIST_LIMIT
 *  (1024) records. The record is not checked here; one that no frame can spell, a bit write of
 *  other than one point included, is given up at its turn (see the top of this header).
 *  @param item the write item (access 1, data in SetRegisterData's layout); must not be null.
 *  @return the list's length afterwards, QUORLIN_LIST_LIMIT when the record was dropped; 0 for
 *  null.
 *  Any thread; not from HostCallback. */
QUORLIN_API int AddListWriteVar(const VarItem* item);

/** Queues a one-shot read, cut into request-sized pieces; pieces already pending are not added
 *  again. Bit types are normalised to 8-bit groups. The record is changed: on return it holds the
 *  last piece. A piece that no frame can spell (address, station) is given up at its turn.
 *  @param item the read; must not be null. @return the one-shot list's length afterwards (pieces
 *  beyond QUORLIN_LIST_LIMIT are dropped), or 0 when the address is negative, the pointer is
 *  null or SetComInfo was not called.
 *  Any thread; not from HostCallback. */
QUORLIN_API int AddListOnceReadVar(VarItem* item);

/** Replaces the cyclic read list with request-sized blocks merged from the host's variables.
 *  Unknown types and counts of 0 or less are dropped; a block that no frame can spell (an
 *  address beyond its field, ComInfo.stationNo outside 0 to 255) is passed over at its turn.
 *  @param specs the screen's variables; read, not changed, and must not change during the call.
 *  @return the number of blocks, 0 before SetComInfo.
 *  Any thread; not from HostCallback. */
QUORLIN_API int ReCreatReadVarList(QList<VarSpec>& specs);

/** Copies values out of the driver's register image into the host's buffer: one byte per bit
 *  point (1 on, 0 off), two per 16-bit register and four per DRC register, low byte first.
 *  The buffer grows as needed and keeps a longer tail, except that the 16-bit types in
 *  single-station operation leave it exactly 2 x count bytes long. Positions outside the image
 *  read as 0; a count beyond the size of the whole area is cut to that size.
 *  @param type register type text; @param address first point, register or DRC index;
 *  @param station used in multi-station operation only; @param out the host's buffer;
 *  @param count points, registers, or 16-bit words for DRC (two per register).
 *  @return 1 (0 when a pointer is null or SetComInfo was not called).
 *  Any thread; not from HostCallback. */
QUORLIN_API int GetRegisterData(QString* type, int address, int station, QByteArray* out,
                                int count);

/** Writes values from the host. With ComInfo.runMode other than QUORLIN_RUN_MODE_SEND (2) they
 *  only update the image; with it they are queued as write items (one per point for Y, M, S;
 *  pieces of whole registers for the word types) whose frames go out ahead of all reads. All
 *  items of one call carry hostTag -1 and one hostSubTag, a number counting 1, 2, 3 ... over the
 *  calls that queue items, so the call is reported once through HostCallback when its last piece
 *  finishes.
 *  @param type register type text; @param address first point, register or DRC index;
 *  @param station used in multi-station operation only; @param values the bytes (layout as in
 *  GetRegisterData); @param count points, registers, or 16-bit words for DRC.
 *  A call is queued whole or not at all: all its items go in together, and only while the write
 *  list then holds fewer than QUORLIN_LIST_LIMIT records; otherwise none is queued, nothing of
 *  the call is sent or reported, and no hostSubTag is used. While the PLC counts as unreachable
 *  (a give-up not yet followed by an accepted reply) the values also go into the image at once,
 *  queued or not.
 *  @return 1 when runMode is not QUORLIN_RUN_MODE_SEND; otherwise QUORLIN_LIST_LIMIT when nothing
 *  of the call was queued because the write list had no room for all its items, the write
 *  list's length after the call (1 to QUORLIN_LIST_LIMIT - 1) when every item was queued, or 0
 *  when nothing was queued because there was nothing to queue (count of 0 or less, X, T, C or an
 *  unknown type). 0 for null pointers or before SetComInfo. A piece that no frame can spell
 *  (address, station in multi-station operation) is queued and given up at its turn, so the call
 *  is reported with QUORLIN_STATUS_GIVEN_UP and stores nothing.
 *  Any thread; not from HostCallback. */
QUORLIN_API int SetRegisterData(QString* type, int address, int station, QByteArray* values,
                                int count);

/** Checks a typed register address for the screen editor.
 *  @param regType register type text; @param addressText the address as typed (decimal);
 *  @param address receives the converted address once the kind, empty and space checks
 *  passed (-1 when the text is not a number); may be null; @param extent further registers
 *  that must still fit; @param language 0 Chinese, 1 English, anything else no message;
 *  @param addrKind 0 the caller needs a bit address, 1 a word address.
 *  @return empty when valid, otherwise the message of the first failed check (through
 *  QObject::tr, so an installed translator may replace it).
 *  Any thread, any time, also before SetComInfo. */
QUORLIN_API QString CheckAddrCorrect(const QString& regType, const QString& addressText,
                                     int* address, int extent, int language, int addrKind);

/** Converts a typed address to a number.
 *  @param regType not consulted (every type takes a decimal address);
 *  @param addressText the address as typed. @return its decimal value, or -1 when it is none.
 *  Any thread, any time. */
QUORLIN_API int AddrStringToInt(const QString& regType, const QString& addressText);

/** Produces the addresses of copies of a variable, start + i x step for i = 1 ... copies,
 *  clamped to the type's largest address (9999, DRC 255).
 *  @param texts, addresses emptied, then one entry per copy (none for a type not in the
 *  table); @param language 0 Chinese, 1 English, anything else no message.
 *  @return empty, or a question for the user when a copy had to be clamped.
 *  Any thread, any time. */
QUORLIN_API QString AddrMutilCopy(const QString& regType, int start, int copies, int step,
                                  QList<QString>& texts, QVector<int>& addresses, int language);

} // extern "C"

#endif // QUORLIN_QUORLIN_H
