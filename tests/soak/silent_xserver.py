#!/usr/bin/env python3
# An X server stand-in for the tests of the soak: announces display 0 on the -displayfd
# descriptor and takes connections there, but never answers one.
import os
import socket
import sys
import time

fd = int(sys.argv[sys.argv.index("-displayfd") + 1])
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind("\0/tmp/.X11-unix/X0")
listener.listen(64)
os.write(fd, b"0\n")
os.close(fd)
while True:
    time.sleep(3600)
