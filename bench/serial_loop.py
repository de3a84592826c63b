#!/usr/bin/python3
# The W exchange in a minimal pySerial loop: the figure a script reaches on
# the same line. Prints the exchanges done and the seconds they took.
#   serial_loop.py DEVICE SECONDS
import sys
import time

import serial

device, seconds = sys.argv[1], float(sys.argv[2])
port = serial.Serial(device, 9600, timeout=1.0)
count = 0
start = time.monotonic()
end = start + seconds
while time.monotonic() < end:
    port.write(b"W\r")
    reply = port.read_until(b"\r\x03")
    if not reply.endswith(b"\r\x03"):
        sys.exit("no reply")
    count += 1
took = time.monotonic() - start
port.close()
print(count, took)
