#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a well-formed input in the layout the target reads (see fuzz/FuzzInput.h): driver
set-up, then requests answered the way the PLC answers them. Run it again after changing a
target's input layout; the files it writes are committed.
"""
import os
import random
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
TYPES = ["X", "Y", "M", "S", "T", "C", "R", "D", "TR", "CR", "F", "DRC"]
STX, ETX = b"\x02", b"\x03"


def integer(v):
    """Input::Int: one byte for -16 .. 223, else 0xF8 and four bytes."""
    if -16 <= v <= 223:
        return bytes([v + 16])
    return b"\xf8" + struct.pack("<i", v)


def text(s, max_len):
    raw = s.encode("utf-8")
    assert len(raw) <= max_len
    return bytes([len(raw)]) + raw


def type_byte(name):
    return bytes([TYPES.index(name)])


def checksum(frame):
    return ("%02X" % (sum(frame) & 0xFF)).encode()


def reply(station, command, data):
    r = STX + ("%02X" % (station & 0xFF)).encode() + command + b"0" + data
    return r + checksum(r) + ETX


def command(t, access):
    if access:
        return b"42" if t in ("Y", "M", "S") else b"47"
    return b"44" if t in ("T", "C") else b"46"


def read_data(rng, t, count):
    if t in ("T", "C"):
        return bytes(rng.choice(b"01") for _ in range(16 * count))
    width = 8 if t == "DRC" else 4
    return bytes(rng.choice(b"0123456789ABCDEF") for _ in range(width * count))


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def replies_seeds(rng):
    # Items: (address, count) per type, near the start and across the end of each area.
    layouts = {
        "start": {t: (0, 2) for t in TYPES},
        "ends": {"X": (19992, 2), "Y": (19984, 3), "M": (8, 4), "S": (16, 1), "T": (19984, 2),
                 "C": (0, 1), "R": (9990, 20), "D": (9999, 2), "TR": (0, 64), "CR": (5, 3),
                 "F": (100, 255), "DRC": (50, 10)},
    }
    for layout, items in layouts.items():
        for multi in (0, 1):
            for shell in (False, True):
                station = 3 if multi else 1
                out = bytes([multi | (2 << 2) | (rng.randrange(12) << 4)])
                for t in TYPES:
                    address, count = items[t]
                    out += struct.pack("<hB", address, count)
                    if multi:
                        out += struct.pack("<b", station)
                for _ in range(2):  # two scans
                    for t in TYPES:
                        data = read_data(rng, t, items[t][1])
                        if shell:  # the target spells the frame, the seed gives the data
                            out += b"\x00" + data
                        else:
                            r = reply(station, command(t, 0), data)
                            out += b"\x03" + struct.pack("<H", len(r)) + r
                write("fuzz_replies", "%s-%s-%s" % (layout, "multi" if multi else "single",
                                                    "shell" if shell else "raw"), out)

    # Writes first: five write turns, a read, four writes, then the reads in rotation.
    out = bytes([2 | (1 << 2)])
    for t in TYPES:
        out += struct.pack("<hB", 0, 1)
    writable = [t for t in TYPES if t not in ("X", "T", "C")]
    for i, t in enumerate(writable):
        out += bytes(range(8)) + struct.pack("<hbB", 10 * i, 1, 0)
    order = [("w", t) for t in writable[:5]] + [("r", "X")] + [("w", t) for t in writable[5:]]
    order += [("r", t) for t in TYPES[1:]]
    for kind, t in order:
        if kind == "w":
            r = reply(1, command(t, 1), b"")
        else:
            r = reply(1, command(t, 0), read_data(rng, t, 1))
        out += b"\x03" + struct.pack("<H", len(r)) + r
    write("fuzz_replies", "writes-then-reads", out)


def host_calls_seeds(rng):
    def com_info(max_per_request=16, station=1, retry=1, multi=0, run_mode=2, tag=7, setup=0):
        return (bytes([setup]) + integer(max_per_request) + integer(station) + integer(retry) +
                integer(multi) + integer(run_mode) + integer(tag))

    def poll(t, count):
        return b"\x08\x00" + read_data(rng, t, count)

    def poll_write():
        return b"\x08\x00"

    def set_register(t, address, station, values, count):
        return (b"\x00" + type_byte(t) + integer(address) + integer(station) + integer(count) +
                struct.pack("<H", len(values)) + values)

    def get_register(t, address, station, count, prefill=0):
        return (b"\x01" + type_byte(t) + integer(address) + integer(station) + integer(count) +
                bytes([prefill]))

    def item(op, t, address, count, station=1, access=0, data=b""):
        return (bytes([op, access << 1]) + type_byte(t) + integer(address) + integer(count) +
                integer(station) + bytes([len(data)]) + data)

    def rebuild(specs):
        out = b"\x05" + bytes([len(specs)])
        for t, address, count in specs:
            out += type_byte(t) + integer(address) + integer(count) + text(str(address), 8)
        return out

    # A screen: rebuilt, scanned, read back.
    screen = [("D", 100, 10), ("D", 105, 10), ("M", 0, 600), ("X", 3, 1), ("DRC", 2, 3),
              ("T", 16, 20)]
    out = com_info(max_per_request=64) + rebuild(screen)
    # The blocks in the order the rebuild makes them: by type, then by address.
    for t, count in [("X", 1), ("M", 64), ("M", 11), ("T", 3), ("D", 15), ("DRC", 3)]:
        out += poll(t, count)
    out += get_register("D", 100, 1, 15) + get_register("M", 0, 1, 600, 8)
    out += get_register("DRC", 2, 1, 6)
    write("fuzz_host_calls", "screen-scan", out)

    # Writes of every writable type, sent and answered.
    out = com_info()
    for t, count in [("D", 3), ("Y", 2), ("DRC", 4), ("R", 20), ("F", 1), ("TR", 2)]:
        out += set_register(t, 10, 1, bytes(rng.randrange(256) for _ in range(4 * count)), count)
    for _ in range(9):
        out += poll_write()
    out += get_register("D", 10, 1, 3)
    write("fuzz_host_calls", "writes-sent", out)

    # One-shot reads and list records, multi-station, with a failure and a retry.
    out = com_info(max_per_request=64, multi=1, retry=1)
    out += item(2, "D", 100, 130, station=2) + item(2, "X", 13, 20, station=3)
    out += item(4, "R", 0, 4, station=2)
    out += item(3, "D", 7, 1, station=2, access=1, data=b"\x34\x12")
    out += poll_write() + b"\x06\x07\x00\x00" + poll("D", 64)  # no reply, then the retry
    out += poll("D", 64) + poll("D", 2) + poll("X", 4) + poll("R", 4)
    out += get_register("D", 100, 2, 130) + get_register("X", 13, 3, 20)
    write("fuzz_host_calls", "once-reads-multi", out)

    # Writes that only update the image, then odd sizes and a change of ComInfo between calls.
    out = com_info(run_mode=0, max_per_request=0)
    out += set_register("DRC", 55, 1, b"\x01\x02", 1) + set_register("M", 19999, 1, b"\x01", 3)
    out += b"\x09\x00" + integer(-5)  # maxPerRequest -5
    out += b"\x09\x04" + integer(2)  # runMode 2
    out += set_register("D", 9998, 1, b"\x01\x02\x03\x04", 1 << 30)
    out += get_register("D", 9998, 1, 4) + get_register("DRC", 54, 1, 4)
    out += b"\x06" + poll_write()
    write("fuzz_host_calls", "image-only-and-odd-sizes", out)

    # Everything before SetComInfo, then set up.
    out = com_info(setup=1) + get_register("D", 0, 1, 1) + set_register("D", 0, 1, b"\0\0", 1)
    out += b"\x0a" + integer(1) + integer(2) + integer(3) + get_register("D", 0, 1, 1)
    write("fuzz_host_calls", "before-set-up", out)


def address_tools_seeds():
    def check(t, address_text, extent=0, language=1, kind=None, pass_address=True):
        kind = (0 if t in ("X", "Y", "M", "S", "T", "C") else 1) if kind is None else kind
        which = 0 if pass_address else 3
        return (bytes([which]) + type_byte(t) + b"\x80" + text(address_text, 16) +
                integer(extent) + integer(language) + integer(kind))

    def to_int(t, number):
        return b"\x01" + type_byte(t) + b"\x00" + integer(number)

    def copy(t, start, copies, step, language=1):
        return (b"\x02" + type_byte(t) + integer(start) + integer(copies) + integer(step) +
                integer(language))

    write("fuzz_address_tools", "checks",
          check("D", "100") + check("D", "9999", 1) + check("DRC", "199") + check("DRC", "255") +
          check("X", "10", kind=1) + check("D", "") + check("D", "1 2") + check("D", "12a", 0, 0) +
          check("M", "20", 5, 1, pass_address=False))
    write("fuzz_address_tools", "conversions",
          to_int("D", 42) + to_int("X", -7) + to_int("DRC", 255) + check("R", "0042", 0, 2))
    write("fuzz_address_tools", "copies",
          copy("D", 10, 3, 5) + copy("DRC", 250, 10, 1) + copy("DRC", 251, 1, 4) +
          copy("DRC", 251, 1, 5, 0) + copy("D", 9990, 20, 1, 2) + copy("X", 0, 0, 1))


def mqtt_seeds():
    # The payloads and topics of tools/host/mqtt/README.md, as a broker hands them over.
    commands = {
        "plain-number": b"5",
        "plain-negative": b"-3",
        "plain-hex": b"0x1F",
        "plain-fraction": b"1.5",
        "plain-true": b"true",
        "plain-off": b"off",
        "json-id": b'{"v": 5, "id": "op-7"}',
        "json-text": b'{"v": "0x10"}',
        "json-bool-number-id": b'{"v": true, "id": 12}',
        "json-other-keys": b'{"v": -2.25, "id": "batch-42", "source": "scada"}',
        "json-wrong-kind": b'{"id": "op-8", "v": [1]}',
    }
    for name, payload in commands.items():
        write("fuzz_mqtt_command", name, b"\x00" + payload)
    write("fuzz_mqtt_command", "small-limit", b"\x01" + b'{"v": 1234567, "id": "long"}')
    topics = {
        "set": "quorlin/line1\nquorlin/line1/1/D100/set",
        "set-tag": "quorlin/line1\nquorlin/line1/2/Pump_1/set",
        "set-deep-prefix": "plant/hall 2/line-3\nplant/hall 2/line-3/255/tank.level/set",
        "result": "quorlin/line1\nquorlin/line1/1/D100/set/result",
        "filter": "quorlin/line1\nquorlin/line1/+/+/set",
        "status": "quorlin/line1\nquorlin/line1/status",
        "tags": "quorlin/host\nPump 1/Pump_1/Temp \u00b0C/pump[0]",
        "broker-topic": "$SYS\n$SYS/broker/uptime",
    }
    for name, text in topics.items():
        write("fuzz_mqtt_topic", name, text.encode("utf-8"))


def main():
    rng = random.Random(7)
    replies_seeds(rng)
    host_calls_seeds(rng)
    address_tools_seeds()
    mqtt_seeds()


if __name__ == "__main__":
    main()
