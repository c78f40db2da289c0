#!/usr/bin/python3
"""An anonymous, read-only FTP server on a loopback address, for tests and benchmarks.

    /usr/bin/python3 serve.py ROOT [--host 127.0.0.1] [--port 0] [--passive-ports LOW-HIGH]
                                   [--user NAME:PASSWORD] [--exit-with-stdin] [--verbose]

Serves ROOT read-only to the anonymous user (and to NAME with PASSWORD when --user is given).
Once it accepts connections it prints the port it listens on, alone on one line, on standard
output. Passive data connections use ports of the given range, or ephemeral ports; the passive
reply names the address the client reached (nothing is masqueraded). SIZE and REST work as the
library provides them; LIST also takes a "*" or "?" pattern in its last path element, as many
servers do. Runs until SIGTERM or SIGINT, or, with --exit-with-stdin, until its standard input
closes (so it never outlives a test process that dies).

Needs python3-pyftpdlib, installed for the system interpreter /usr/bin/python3.
"""

import argparse
import fnmatch
import glob
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler
from pyftpdlib.servers import FTPServer

READ_ONLY = "elr"  # change directory, list, retrieve


class Handler(FTPHandler):
    banner = "Tolvane test FTP server ready."
    # A refused login answers after a short pause, not the library's three seconds.
    auth_failed_timeout = 0.1

    def ftp_LIST(self, path):
        folder, pattern = os.path.split(path)
        if not glob.has_magic(pattern):
            return super().ftp_LIST(path)
        try:
            names = sorted(name for name in self.run_as_current_user(self.fs.listdir, folder)
                           if fnmatch.fnmatchcase(name, pattern))
            lines = self.fs.format_list(folder, names)
        except OSError as error:
            self.respond("550 %s." % error.strerror)
            return None
        self.push_dtp_data(BufferedIteratorProducer(lines), isproducer=True, cmd="LIST")
        return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--passive-ports", help="LOW-HIGH")
    parser.add_argument("--user", help="NAME:PASSWORD of a read-only account")
    parser.add_argument("--exit-with-stdin", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        stream=sys.stderr)
    root = os.path.realpath(args.root)
    if not os.path.isdir(root):
        parser.error("no such folder: %s" % args.root)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm=READ_ONLY)
    if args.user:
        name, _, password = args.user.partition(":")
        authorizer.add_user(name, password, root, perm=READ_ONLY)
    Handler.authorizer = authorizer
    if args.passive_ports:
        low, _, high = args.passive_ports.partition("-")
        Handler.passive_ports = range(int(low), int(high) + 1)

    server = FTPServer((args.host, args.port), Handler)
    server.max_cons = 256
    print(server.address[1], flush=True)

    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever(handle_exit=False)
    except KeyboardInterrupt:
        pass
    server.close_all()


if __name__ == "__main__":
    main()
