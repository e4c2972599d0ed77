#!/usr/bin/python3
"""A local mail server for the report tests.

Listens on 127.0.0.1 at a port the system picks and prints "PORT <n>" once it
accepts connections. With --cert/--key it offers STARTTLS and takes nothing
before it; without them it offers no encryption at all. Every command it is
given is written to <out>/commands.log with whether the connection was
encrypted at that moment, and every accepted message to <out>/msg-<n>.eml.
The password of --account is read from standard input, never from the
command line. Ends when its standard input closes.
"""
import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--account")
    p.add_argument("--refuse", action="append", default=[])
    a = p.parse_args()
    password = sys.stdin.readline().rstrip("\n") if a.account else None
    log = open(os.path.join(a.out, "commands.log"), "a", buffering=1)
    count = [0]

    class Recording(SMTP):
        def _record(self, verb, arg):
            shown = arg if verb not in ("AUTH",) else (arg or "").split(" ")[0]
            log.write("tls=%d %s %s\n" % (1 if self._tls_protocol is not None else 0, verb, shown or ""))

        async def smtp_EHLO(self, arg):
            self._record("EHLO", arg)
            await super().smtp_EHLO(arg)

        async def smtp_STARTTLS(self, arg):
            self._record("STARTTLS", arg)
            await super().smtp_STARTTLS(arg)

        async def smtp_AUTH(self, arg):
            self._record("AUTH", arg)
            await super().smtp_AUTH(arg)

        async def smtp_MAIL(self, arg):
            self._record("MAIL", arg)
            await super().smtp_MAIL(arg)

        async def smtp_RCPT(self, arg):
            self._record("RCPT", arg)
            await super().smtp_RCPT(arg)

        async def smtp_DATA(self, arg):
            self._record("DATA", arg)
            await super().smtp_DATA(arg)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address in a.refuse:
                return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            path = os.path.join(a.out, "msg-%d.eml" % count[0])
            with open(path + ".part", "wb") as f:
                f.write(envelope.original_content)
            with open(path + ".envelope", "w") as f:
                f.write("from=%s\nto=%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos)))
            os.rename(path + ".part", path)
            return "250 2.0.0 Message accepted"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == a.account and auth_data.password.decode() == password)
        return AuthResult(success=ok, handled=False)

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def factory():
        kwargs = dict(hostname="mail.test", tls_context=context, require_starttls=context is not None)
        if a.account:
            kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=True)
        return Recording(Handler(), **kwargs)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    stop = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: stop.set() if not sys.stdin.buffer.read1(4096) else None)
    loop.run_until_complete(stop.wait())
    server.close()


if __name__ == "__main__":
    main()
