#!/usr/bin/python3
"""A T6420's MODBUS register map on pymodbus' TCP server: an independent MODBUS TCP peer for the
tool's client. Unit 1, device type 970: identity in input registers 0x8000-0x8007, logo data
at holding register 0x0416 (33 registers: the block's offset, then 64 image bytes), display
enable at 0x0141.

Prints the port it listens on (127.0.0.1, chosen by the system). When its standard input
closes, it prints the display image it assembled (768 bytes in hex) and the display word, and
ends."""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

LOGO_DATA = 0x0416
DISPLAY_ENABLE = 0x0141
IMAGE_BYTES = 768

image = bytearray(IMAGE_BYTES)
display = [None]


class Holding(ModbusSequentialDataBlock):
    """Holding registers that assemble the logo blocks as the instrument does."""

    def setValues(self, address, values):
        super().setValues(address, values)
        if address == LOGO_DATA and len(values) == 33:
            offset = values[0]
            if offset % 64 == 0 and offset < IMAGE_BYTES:
                for i, word in enumerate(values[1:]):
                    image[offset + 2 * i] = word >> 8
                    image[offset + 2 * i + 1] = word & 0xFF
        elif address == DISPLAY_ENABLE and len(values) == 1:
            display[0] = values[0]


async def main():
    identity = [0x6420, 970, 0x0001, 0x0100, 1, 0, 0, 0]
    unit = ModbusSlaveContext(ir=ModbusSequentialDataBlock(0x8000, identity),
                              hr=Holding(0, [0] * 0x0500), zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves={1: unit}, single=False),
                             address=("127.0.0.1", 0))
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print(server.server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    print(image.hex(), display[0], flush=True)
    serving.cancel()


asyncio.run(main())
