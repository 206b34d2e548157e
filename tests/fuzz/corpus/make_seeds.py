#!/usr/bin/env python3
"""Writes the seed corpora beside this script: the golden frames of the unit tests, a
download's requests as the simulated slaves get them, and the sample logo with damaged copies.
Run it again after changing a target's input format; the files are committed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def hexb(text):
    return bytes(int(b, 16) for b in text.split())


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def xor(data):
    c = 0
    for b in data:
        c ^= b
    return c


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return data + struct.pack("<H", crc)


def fdl_sd2(da, sa, fc, dsap, ssap, du):
    body = bytes([da | 0x80, sa | 0x80, fc, dsap, ssap]) + du
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


def chunk(data, gap=0):
    """One chunk of a simulated slave's input: gap index (0..7) and up to 31 bytes."""
    assert 0 < len(data) <= 31
    return bytes([(gap << 5) | len(data)]) + data


# The BMP reader: the sample logo and copies damaged where the reader decides.
bmp = open(os.path.join(ROOT, "samples", "t6420-logo.bmp"), "rb").read()
write("fuzz_bmp", "sample-logo.bmp", bmp)
write("fuzz_bmp", "header-only.bmp", bmp[:30])
write("fuzz_bmp", "pixels-cut-short.bmp", bmp[: len(bmp) - 100])
write("fuzz_bmp", "width-127.bmp", bmp[:18] + struct.pack("<i", 127) + bmp[22:])
write("fuzz_bmp", "top-down.bmp", bmp[:22] + struct.pack("<i", -48) + bmp[26:])
write("fuzz_bmp", "four-bits.bmp", bmp[:28] + struct.pack("<H", 4) + bmp[30:])
write("fuzz_bmp", "offset-past-end.bmp", bmp[:10] + struct.pack("<I", 0xFFFF) + bmp[14:])
core_header = bytes(b"BM") + struct.pack("<IHHI", 26 + 96 * 8, 0, 0, 32) + struct.pack(
    "<IHHHH", 12, 128, 48, 1, 1)
write("fuzz_bmp", "core-header.bmp", core_header + bytes(6) + bytes(96 * 8))

# The HART receiver: command under way, polling address and chunk size,
# then the line's bytes.
LONG = bytes([0x26, 0x81, 0x00, 0x12, 0x34])
zero_addr = bytes([0x06, 0x80, 0x00, 0x0E, 0x00, 0x00]) + bytes([254, 0x26, 0x81, 5, 5, 1, 1, 8, 0,
                                                                  0x00, 0x12, 0x34])
write("fuzz_hart_receiver", "cmd0-reply.bin",
      bytes([0, 0xF0]) + b"\xff" * 5 + zero_addr + bytes([xor(zero_addr)]))
switch = bytes([0x86]) + LONG + bytes([199, 6, 0, 0, 0x01, 0x44, 0x00, 0x01])
write("fuzz_hart_receiver", "cmd199-reply-bytewise.bin",
      bytes([199, 0x00]) + b"\xff" * 5 + switch + bytes([xor(switch)]))
echo = bytes([0x82]) + LONG + bytes([199, 4, 0x01, 0x44, 0x00, 0x01])
write("fuzz_hart_receiver", "echo-then-reply.bin",
      bytes([199, 0x10]) + b"\xff" * 5 + echo + bytes([xor(echo)]) + b"\xff" * 5 + switch +
      bytes([xor(switch)]))
burst = bytes([0x81, 0x66, 0x81, 0x00, 0x12, 0x34, 199, 6, 0, 0, 1, 2, 3, 4])
write("fuzz_hart_receiver", "burst-then-reply.bin",
      bytes([199, 0xF0]) + b"\xff\xff" + burst + bytes([xor(burst)]) + b"\xff\xff" + switch +
      bytes([xor(switch)]))
write("fuzz_hart_receiver", "bad-check-byte.bin",
      bytes([0, 0xF0]) + b"\xff" * 5 + zero_addr + bytes([xor(zero_addr) ^ 1]))
write("fuzz_hart_receiver", "count-129.bin", bytes([0, 0xF0, 0xFF, 0xFF, 0x06, 0x80, 0x00, 129]))

# HART-IP: messages as a TCP stream gives them, from the codec's golden messages.
write("fuzz_hart_ip", "session-response.bin", hexb("01 01 00 08 00 01 00 0D 01 00 01 5F 90"))
write("fuzz_hart_ip", "publish-then-answer.bin",
      hexb("01 02 03 00 00 00 00 0D 01 80 00 00 81") +
      hexb("01 01 03 00 00 02 00 1B 06 80 00 0E 00 00 FE 26 81 05 05 01 02 03 00 00 12 34 F7"))
mux_reply = hexb("86 A6 81 00 12 34 4D 12 00 00 01 03 86 A6 81 00 12 35 C7 06 00 00 01 44 00 01")
write("fuzz_hart_ip", "command77-reply.bin",
      hexb("01 01 03 00 00 03 00") + bytes([8 + len(mux_reply) + 1]) + mux_reply +
      bytes([xor(mux_reply)]))
write("fuzz_hart_ip", "nak.bin", hexb("01 0F 03 20 00 04 00 08"))
write("fuzz_hart_ip", "count-65535.bin", hexb("01 01 03 00 00 07 FF FF"))


def hart_ip(msg_type, msg_id, sequence, body):
    return struct.pack(">BBBBHH", 1, msg_type, msg_id, 0, sequence, 8 + len(body)) + bytes(body)


def with_check(frame):
    return frame + bytes([xor(frame)])


# What a server sends the client in a download: the session answer, a publish message, the
# identity, a block's and the switch's replies, the close; each a piece whose length - 1 leads.
identity = hexb("FE 26 81 05 05 01 00 00 00 00 12 34")
reply0 = with_check(bytes([0x06, 0x80, 0x00, 2 + len(identity), 0, 0]) + identity)
reply199 = with_check(hexb("86 A6 81 00 12 34 C7 02 00 00"))
conversation = [hart_ip(1, 0, 1, hexb("01 00 00 75 30")), hart_ip(2, 3, 9, reply0),
                hart_ip(1, 3, 2, reply0), hart_ip(1, 3, 3, reply199), hart_ip(1, 3, 4, reply199),
                hart_ip(1, 1, 5, b"")]
write("fuzz_hart_ip_session", "conversation.bin",
      b"\x00" + b"".join(bytes([len(m) - 1]) + m for m in conversation))

# The simulator's HART-IP server: a session, then requests, as one TCP stream.
session = hexb("01 00 00 00 00 01 00 0D 01 00 00 75 30")
write("fuzz_sim_hart_ip", "session-and-display.bin", session +
      hexb("01 00 03 00 00 02 00 15 82 A6 81 00 12 34 C7 04 01 44 00 01 04"))
write("fuzz_sim_hart_ip", "session-and-command77.bin", session +
      hexb("01 00 03 00 00 03 00 20 82 A6 81 00 12 34 4D 0F 01 03 05 82 A6 81 00 12 35 C7 04 01 "
           "44 00 01 C3") + hexb("01 00 01 00 00 04 00 08"))
write("fuzz_sim_hart_ip", "no-session.bin", hexb("01 00 02 00 00 09 00 08"))

# The FDL telegram parser: the codec's golden telegrams and damaged ones.
GOLDEN = {
    "fdl-status-request": "10 7E 01 49 C8 16",
    "fdl-status-reply": "10 01 7E 00 7F 16",
    "initiate-request": "68 19 19 68 FE 81 6C 31 32 57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 "
                        "02 00 00 00 00 0E 16",
    "poll-resource-manager": "68 05 05 68 FE 81 5C 31 32 3E 16",
    "resource-manager-reply": "68 09 09 68 81 FE 08 32 31 56 30 00 64 D4 16",
    "initiate-response": "68 15 15 68 81 FE 08 32 30 57 F0 01 00 00 00 00 00 00 02 00 02 00 00 "
                         "00 00 35 16",
    "read-request": "68 09 09 68 FE 81 5C 30 32 5E 00 10 14 BF 16",
    "sd3-write-request": "A2 FE 81 5C 30 32 5F 01 D5 02 00 01 75 16",
    "short-ack": "E5",
    "token": "DC 01 01",
    "le-mismatch": "68 05 06 68 FE 81 5C 31 32 3E 16",
    "bad-end-delimiter": "10 7E 01 49 C8 17",
}
for name, text in GOLDEN.items():
    write("fuzz_profibus_telegram", name + ".bin", hexb(text))

# The MSAC_C2 decoders and client: a plan byte (bit 0 read, 1 write a block, 2 switch), then one
# answer a telegram: 1 SC, 3 a data response (length, PDU), 0 silence.
def data_answer(pdu):
    return bytes([3, len(pdu)]) + pdu

initiate = data_answer(hexb("56 30 00 64"))
initiate_res = data_answer(hexb("57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 00"))
read_ok = bytes([1]) + data_answer(hexb("5E 00 5B 02 03 CA"))
write("fuzz_msac2_pdu", "read-device-type.bin",
      bytes([0x01, 1]) + initiate + initiate_res + read_ok)
write("fuzz_msac2_pdu", "read-refused.bin",
      bytes([0x01, 1]) + initiate + initiate_res + bytes([1]) + data_answer(hexb("DE 80 B0 00")))
write("fuzz_msac2_pdu", "write-block-and-switch.bin",
      bytes([0x06, 1]) + initiate + initiate_res + bytes([1]) +
      data_answer(hexb("5F 03 46 42")) + bytes([1]) + data_answer(hexb("5F 01 D5 02")))
write("fuzz_msac2_pdu", "connection-aborted.bin",
      bytes([0x01, 1]) + initiate + initiate_res + bytes([1]) + data_answer(hexb("58 01 13")))
write("fuzz_msac2_pdu", "resource-manager-pdu.bin", hexb("56 30 00 64"))
write("fuzz_msac2_pdu", "negative-pdu.bin", hexb("DF 80 A1 00"))

# The simulated MODBUS slave: settings (device type 970, address 1, 9600 bit/s), then chunks.
probe = crc16(hexb("01 04 80 00 00 08"))
display = crc16(hexb("01 10 01 41 00 01 02 00 01"))
block = crc16(hexb("01 10 04 16 00 21 42 00 40") + bytes(range(64)))
write("fuzz_sim_modbus", "read-identity.bin", bytes([0x07, 0]) + probe)
write("fuzz_sim_modbus", "display-on.bin", bytes([0x07, 0]) + display)
write("fuzz_sim_modbus", "logo-block.bin", bytes([0x07, 0]) + block)
write("fuzz_sim_modbus", "probe-then-display.bin",
      bytes([0x07]) + chunk(probe) + bytes([2 << 5]) + display)
write("fuzz_sim_modbus", "frame-split-by-gap.bin",
      bytes([0x07]) + chunk(probe[:4]) + bytes([2 << 5]) + probe[4:])
write("fuzz_sim_modbus", "broadcast-display.bin",
      bytes([0x07, 0]) + crc16(hexb("00 10 01 41 00 01 02 00 00")))
write("fuzz_sim_modbus", "bad-crc.bin", bytes([0x07, 0]) + probe[:-1] + bytes([probe[-1] ^ 1]))

# The simulated HART slave: settings (revision 5), then chunks.
def hart_request(delimiter, address, command, data):
    frame = bytes([delimiter]) + address + bytes([command, len(data)]) + data
    return b"\xff" * 5 + frame + bytes([xor(frame)])

cmd0 = hart_request(0x02, bytes([0x80]), 0, b"")
hart_switch = hart_request(0x82, LONG, 199, hexb("01 44 00 01"))
hart_block = hart_request(0x82, LONG, 199, hexb("04 17 00 40") + bytes(range(64)))
write("fuzz_sim_hart", "cmd0.bin", bytes([0x00, 0]) + cmd0)
write("fuzz_sim_hart", "cmd0-revision7.bin", bytes([0x02, 0]) + cmd0)
write("fuzz_sim_hart", "display-on.bin", bytes([0x00, 0]) + hart_switch)
write("fuzz_sim_hart", "logo-block.bin", bytes([0x00, 0]) + hart_block)
write("fuzz_sim_hart", "cmd0-then-display.bin", bytes([0x00, 0]) + cmd0 + hart_switch)
write("fuzz_sim_hart", "frame-cut-by-silence.bin",
      bytes([0x00]) + chunk(hart_switch[:8]) + bytes([5 << 5]) + hart_switch[8:])

# The simulated FDL slave: settings (station 126, Send_Timeout 1 s), then one telegram a chunk.
SC = hexb("E5")
init = hexb(GOLDEN["initiate-request"])
poll_rm = hexb(GOLDEN["poll-resource-manager"])
poll_c = fdl_sd2(126, 1, 0x7C, 0x30, 0x32, b"")
read = fdl_sd2(126, 1, 0x5C, 0x30, 0x32, hexb("5E 00 5B 02"))
poll_c2 = fdl_sd2(126, 1, 0x7C, 0x30, 0x32, b"")
write("fuzz_sim_fdl", "fdl-status.bin", bytes([0x05, 0]) + hexb(GOLDEN["fdl-status-request"]))
write("fuzz_sim_fdl", "initiate.bin", bytes([0x05, 0]) + init)
write("fuzz_sim_fdl", "initiate-and-read.bin",
      bytes([0x05]) + chunk(init) + chunk(poll_rm, 1) + chunk(poll_c, 1) + chunk(read, 1) +
      chunk(poll_c2, 1))
write("fuzz_sim_fdl", "connection-timed-out.bin",
      bytes([0x05]) + chunk(init) + chunk(poll_rm, 1) + chunk(read, 7))
write("fuzz_sim_fdl", "sd3-write.bin", bytes([0x05]) + chunk(init) + chunk(poll_rm, 1) +
      chunk(hexb(GOLDEN["sd3-write-request"]), 1))
write("fuzz_sim_fdl", "token-and-ack.bin", bytes([0x05, 0]) + hexb("DC 7E 01") + SC)

# Network port addresses: one of each form, with the options that take values.
write("fuzz_network_address", "modbus-tcp", b"modbus-tcp://gw1")
write("fuzz_network_address", "socket", b"socket://line3.plant.example:4001")
write("fuzz_network_address", "rfc2217-v6", b"rfc2217://[::ffff:192.0.2.1]:4002?timeout=500")
write("fuzz_network_address", "hart-ip-mux",
      b"hart-ip://10.1.1.9:5094?udp&card=1&channel=3&master=secondary&timeout=2000")

# The simulator's MODBUS TCP gateway: a download's first requests, an absent unit, and a
# length field one past the bound.
mbap_identity = hexb("00 01 00 00 00 06 01 04 80 00 00 08")
mbap_block = hexb("00 02 00 00 00 49 01 10 04 16 00 21 42 00 00") + bytes(range(64))
mbap_display = hexb("00 03 00 00 00 09 01 10 01 41 00 01 02 00 01")
write("fuzz_sim_modbus_tcp", "download.bin", mbap_identity + mbap_block + mbap_display)
write("fuzz_sim_modbus_tcp", "absent-unit.bin", hexb("00 04 00 00 00 06 09 04 80 00 00 08"))
write("fuzz_sim_modbus_tcp", "too-long.bin", hexb("00 05 00 00 00 FF 01 04") + bytes(253))
# A device server's telnet stream: the answers to the client's offer and settings, line data
# with a doubled 0xFF, a purge's answer and a modem-state notification.
write("fuzz_rfc2217", "open-answers",
      hexb("FF FD 00 FF FB 00 FF FD 2C FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0"
           " FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0 FF FA 2C 70 03 FF F0"))
write("fuzz_rfc2217", "data-and-news", hexb("01 04 FF FF 02 FF FA 2C 6B 30 FF F0 03 FF F1"))
# A client's set-up as the simulator's device server gets it, and line data with a doubled 0xFF.
write("fuzz_sim_rfc2217", "client-set-up",
      hexb("FF FB 00 FF FD 00 FF FB 2C FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0"
           " FF FA 2C 03 03 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 0C 03 FF F0 01 FF FF 02"))
