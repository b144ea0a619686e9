#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a well-formed input in the layout the target reads (see fuzz/FuzzInput.h): driver
set-up, then requests answered the way the PLC answers them. Run it again after changing a
target's input layout; the files it writes are committed.
"""
import os
import random
import re
import struct
import subprocess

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


REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def repo_text(path):
    with open(os.path.join(REPO, path), "rb") as f:
        return f.read()


def code_blocks(path):
    """The fenced blocks of a manual, as bytes."""
    blocks, block = [], None
    for line in repo_text(path).split(b"\n"):
        if line.startswith(b"```"):
            if block is None:
                block = []
            else:
                blocks.append(b"\n".join(block) + b"\n")
                block = None
        elif block is not None:
            block.append(line)
    return blocks


def option_values(path, option):
    """Every value the manual gives an option: "--read D100:2" gives "D100:2"."""
    values = []
    for word in re.findall(rb"--" + option + rb"[ =]([^ `)|\\]+)", repo_text(path)):
        if word not in values:
            values.append(word)
    return values


def tool_seeds():
    # Screens: the samples, and every block of the host's manual that reads as one.
    samples = os.path.join(REPO, "tools", "host", "samples")
    for name in sorted(os.listdir(samples)):
        if name.endswith(".csv"):
            write("fuzz_screen_file", name, repo_text(os.path.join("tools/host/samples", name)))
    screens = [b for b in code_blocks("docs/host.md")
               if re.search(rb"^(type|[A-Z]{1,3})\s*[,;\t]\s*\w", b, re.M | re.I)]
    for i, block in enumerate(screens):
        write("fuzz_screen_file", "manual-%02d" % i, block)
    # --read and --write texts as the manuals give them, one a line.
    reads = option_values("docs/host.md", b"read") + option_values("README.md", b"read")
    writes = option_values("docs/host.md", b"write") + option_values("README.md", b"write")
    write("fuzz_host_args", "manual-reads", b"\n".join(reads) + b"\n")
    write("fuzz_host_args", "manual-writes", b"\n".join(writes) + b"\n")
    write("fuzz_host_args", "forms",
          b"D500:2\nM12\nDRC200@2\nD10:2/float\nD100:4@2/hex\nM12=1@3\nD5@2=7\n"
          b"DRC200=70000\nTR5=0x64\nF7=-1\n")
    # The live view: the terminal's size, then keys; its help names the commands.
    view = (b"D100=5\nDRC200=70000\nM12=1\nD5@2=7\nD5=7@2\n/D1 M\n/\nf\nf hex\n"
            b"f signed\n?\nhelp\nwhat\n")
    write("fuzz_typed_commands", "help-commands", b"\x4f\x17" + view)
    write("fuzz_typed_commands", "narrow-pages", b"\x13\x07" + b"\x04\x04\x03\x06\x05/D\n"
          b"D1=0x1F\x7f\x7f2\n\x1bq\n")
    # The simulator's typed commands: its manual's table and preset lines, and its help.
    typed = (b"X3=1\nD100@2=1234\nDRC200=70000\n2 D100 1 2 3\nset 1-2 X3 1\nD100\n"
             b"D100@2\ndump\ndump 2\nhelp\n")
    write("fuzz_sim_commands", "manual-commands", typed)
    presets = [b for b in code_blocks("docs/simulator.md") if re.search(rb"^\d+ [A-Z]", b, re.M)]
    for i, block in enumerate(presets):
        write("fuzz_sim_commands", "manual-preset-%02d" % i, block)
    write("fuzz_sim_commands", "soak-preset", repo_text("tools/host/samples/soak-preset.txt"))


def elf(wide, big, needed):
    """A shared library as the linker lays out what the dependency reader needs."""
    word, phent, header = (8, 56, 64) if wide else (4, 32, 52)
    order = ">" if big else "<"
    w = "Q" if wide else "I"
    strings, dynamic = b"\0", b""
    for name in needed:
        dynamic += struct.pack(order + w + w, 1, len(strings))
        strings += name + b"\0"
    vaddr = 0x10000
    dynamic += struct.pack(order + w + w, 5, vaddr + len(dynamic) + 4 * word)
    dynamic += struct.pack(order + w + w, 0, 0)
    tail_at = header + 2 * phent
    tail = dynamic + strings
    out = bytearray(tail_at)
    out[0:7] = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1])
    struct.pack_into(order + w, out, 32 if wide else 28, header)
    struct.pack_into(order + "HH", out, 54 if wide else 42, phent, 2)
    for i, (kind, size) in enumerate([(1, len(tail)), (2, len(dynamic))]):
        at = header + i * phent
        struct.pack_into(order + "I", out, at, kind)
        struct.pack_into(order + w, out, at + (8 if wide else 4), tail_at)
        struct.pack_into(order + w, out, at + (16 if wide else 8), vaddr)
        struct.pack_into(order + w, out, at + (32 if wide else 16), size)
    return bytes(out) + tail


def pe32(imports):
    """A PE32 image header with one section that holds its import table."""
    pe, optional_size, va = 0x40, 224, 0x1000
    optional = pe + 24
    table = optional + optional_size
    raw = table + 40
    data = b""
    names_at = 20 * (len(imports) + 1)
    names = b""
    for name in imports:
        data += struct.pack("<12xI4x", va + names_at + len(names))
        names += name + b"\0"
    data += bytes(20) + names
    out = bytearray(raw)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, pe)
    out[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<HH", out, pe + 4, 0x14C, 1)
    struct.pack_into("<H", out, pe + 20, optional_size)
    struct.pack_into("<H", out, optional, 0x10B)
    struct.pack_into("<I", out, optional + 96 + 8, va)
    struct.pack_into("<8sIIII", out, table, b".idata", len(data), va, len(data), raw)
    return bytes(out) + data


def linked_libraries_seeds():
    """Hand-made layouts of the headers and tables the dependency reader walks: every byte
    order and word size of ELF, and PE32; no real library is kept in the corpus."""
    target = "fuzz_linked_libraries"
    qt = [b"libQt6Core.so.6", b"libc.so.6"]
    write(target, "elf64-little-endian", elf(True, False, [b"libQt6Core.so.6", b"libstdc++.so.6"]))
    write(target, "elf64-big-endian", elf(True, True, qt))
    write(target, "elf32-big-endian", elf(False, True, qt))
    write(target, "elf32-little-endian", elf(False, False, [b"libQtCore.so.4"]))
    write(target, "pe32", pe32([b"Qt5Core.dll", b"KERNEL32.dll"]))


def capture_seeds():
    """Real captures of one session (tests/e2e/captures: the host's --trace, socat -x -v,
    hexdump -C) and the same bytes as xxd -p and spaced hex write them; the first byte of each
    seed is the piece size the target cuts the input into."""
    import subprocess
    folder = os.path.join(os.path.dirname(ROOT), "..", "tests", "e2e", "captures")
    captures = {}
    for name in ("host-trace.txt", "socat-x-v.txt", "hexdump-C.txt"):
        with open(os.path.join(folder, name), "rb") as f:
            captures[name] = f.read()
    bus = b""
    for line in captures["hexdump-C.txt"].decode().splitlines():
        fields = line.split("|")[0].split()
        bus += bytes(int(h, 16) for h in fields[1:])
    captures["xxd-p.txt"] = subprocess.run(["xxd", "-p"], input=bus, capture_output=True,
                                           check=True).stdout
    captures["spaced-hex.txt"] = " ".join("%02x" % b for b in bus).encode() + b"\n"
    repeated = captures["hexdump-C.txt"].splitlines(keepends=True)
    captures["hexdump-repeat.txt"] = repeated[0] + b"*\n" + b"00000100" + repeated[1][8:]
    for name, data in captures.items():
        for piece in (1, 7, 255):
            write("fuzz_capture_decoder", "%s-%d" % (name[:-4], piece), bytes([piece]) + data)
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
    tool_seeds()
    linked_libraries_seeds()
    capture_seeds()
    mqtt_seeds()


if __name__ == "__main__":
    main()
