#!/usr/bin/env python3
"""Loopback HTTP server for the update tests: serves files, records requests,
and can act as an HTTP proxy. Standard library only.

    update_server.py --root DIR --port-file FILE [--record FILE] [--control FILE]
                     [--lifetime SECONDS] [--proxy forward|refuse407|refuse403]
                     [--proxy-login USER:PASS]

It listens on 127.0.0.1 at a port the system picks and writes "<port> <pid>\\n"
to the port file (written to a temporary name, then renamed) once it listens.
It ends on SIGTERM, on a request for the path "/__stop", or when the lifetime
(default 120 s) is over; it never runs without an end.

GET and HEAD serve the files below --root. A request target in absolute form
("http://any.host/path") is served by its path whatever host it names, so a
client whose proxy points here reaches it under any host name.

Record (--record): one JSON object per line, flushed per line, with the keys
  method, target, path, query, host, user_agent, proxy_authorization,
  authorization, time (seconds since the epoch), status, bytes (body bytes sent),
  proxied ("host:port" a forwarded request went to, or null), rule (the path
  rule that applied, or null).
Headers that were not sent are null.

Control (--control, JSON, read again at every request, may be absent):
  {"throttle": BYTES_PER_SECOND,
   "paths": {"/path": RULE, "*": RULE}}
A rule for the request's path applies, else the "*" rule, else none. RULE keys:
  "status": N        answer N (with a short text body, or the file for 200)
  "empty": true      answer with an empty body (Content-Length: 0)
  "cut": N           send the full Content-Length, N body bytes, then close
  "chunked_cut": N   chunked body: N bytes, then close without the last chunk
  "trickle": B       send the body at B bytes per second
  "no_answer": true  hold the connection without answering until the server
                     ends; a number holds it that many milliseconds, then closes
  "redirect": "URL"  answer 302 with Location URL
  "delay_ms": N      wait N milliseconds before answering
  "times": N         the rule applies to the first N requests of the path only
  "flood": N         answer 200 with N body bytes made up (no file needed),
                     until the client closes; "length": "TEXT" announces that
                     Content-Length, "flood_chunked": true sends it chunked,
                     neither: no length, the close ends the body. "bytes" in
                     the record counts what was sent before the client left.
                     "first_byte_ms": N sends the first byte of the body
                     alone, then waits N milliseconds before the rest.
"throttle" sends every body at that many bytes per second (per connection);
a rule's "trickle" takes precedence.

Proxy modes:
  forward    absolute-form requests are forwarded to their host:port when that
             host is a loopback address (else 502); with --proxy-login a Basic
             login is demanded (407 with Proxy-Authenticate without it or with a
             wrong one). Origin-form requests are served from --root.
  refuse407  every request is answered 407 with Proxy-Authenticate.
  refuse403  every request is answered 403.
"""

import argparse
import base64
import http.client
import http.server
import ipaddress
import json
import os
import posixpath
import signal
import socketserver
import sys
import threading
import time
import urllib.parse

STOP_PATH = "/__stop"
HOP_HEADERS = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
               "trailers", "transfer-encoding", "upgrade", "proxy-connection"}


class State:
    def __init__(self, args):
        self.args = args
        self.root = os.path.abspath(args.root) if args.root else None
        self.stop = threading.Event()
        self.record_lock = threading.Lock()
        self.record = open(args.record, "a", encoding="utf-8") if args.record else None
        self.counts_lock = threading.Lock()
        self.counts = {}

    def write_record(self, entry):
        if self.record is None:
            return
        line = json.dumps(entry, separators=(", ", ": "))
        with self.record_lock:
            self.record.write(line + "\n")
            self.record.flush()

    def control(self):
        path = self.args.control
        if not path:
            return {}
        try:
            with open(path, "r", encoding="utf-8") as f:
                data = json.load(f)
            return data if isinstance(data, dict) else {}
        except (OSError, ValueError):
            return {}

    def rule_for(self, control, path):
        paths = control.get("paths")
        if not isinstance(paths, dict):
            return None, None
        key = path if path in paths else ("*" if "*" in paths else None)
        if key is None or not isinstance(paths[key], dict):
            return None, None
        rule = paths[key]
        with self.counts_lock:
            seen = self.counts.get(path, 0)
            self.counts[path] = seen + 1
        times = rule.get("times")
        if isinstance(times, int) and seen >= times:
            return None, None
        return key, rule


def is_loopback(host):
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LoopbackUpdateServer/1"
    # The head and the body go out in separate writes: without this the body
    # of a small file waits for the client's delayed acknowledgement of the
    # head (about 40 ms a file on a keep-alive connection).
    disable_nagle_algorithm = True
    state = None  # set before serving

    def log_message(self, format, *args):  # noqa: A002 - quiet; the record tells
        pass

    # -- helpers --------------------------------------------------------------
    def _entry(self):
        target = self.path
        parsed = urllib.parse.urlsplit(target)
        return {
            "method": self.command,
            "target": target,
            "path": parsed.path or "/",
            "query": parsed.query,
            "host": self.headers.get("Host"),
            "user_agent": self.headers.get("User-Agent"),
            "proxy_authorization": self.headers.get("Proxy-Authorization"),
            "authorization": self.headers.get("Authorization"),
            "time": round(time.time(), 3),
            "status": None,
            "bytes": 0,
            "proxied": None,
            "rule": None,
        }

    def _sleep(self, seconds):
        """Waits, cut short when the server ends; False when it ended."""
        return not self.state.stop.wait(seconds)

    def _send_body(self, data, rate, chunked=False):
        """Sends data, at rate bytes per second when rate > 0. Returns bytes sent."""
        sent = 0
        step = len(data) if not rate else max(1, int(rate) // 20)
        while sent < len(data):
            piece = data[sent:sent + step]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            sent += len(piece)
            if rate and sent < len(data):
                if not self._sleep(len(piece) / float(rate)):
                    break
        return sent

    def _flood(self, entry, rule, head):
        total = int(rule["flood"])
        chunked = bool(rule.get("flood_chunked"))
        self.close_connection = True
        entry["status"] = 200
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "length" in rule:
            self.send_header("Content-Length", str(rule["length"]))
        elif chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        if head:
            return
        piece = b"x" * 65536
        if rule.get("first_byte_ms") and total > 0:
            if chunked:
                self.wfile.write(b"1\r\nx\r\n")
            else:
                self.wfile.write(b"x")
            self.wfile.flush()
            entry["bytes"] += 1
            if not self._sleep(float(rule["first_byte_ms"]) / 1000.0):
                return
        while entry["bytes"] < total and not self.state.stop.is_set():
            n = min(len(piece), total - entry["bytes"])
            if chunked:
                self.wfile.write(b"%x\r\n" % n + piece[:n] + b"\r\n")
            else:
                self.wfile.write(piece[:n])
            self.wfile.flush()
            entry["bytes"] += n
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    def _simple(self, entry, status, text=None, headers=None, head=False):
        body = (text if text is not None else "%d %s\n" % (status, self.responses.get(status, ("",))[0])).encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)
            entry["bytes"] = len(body)
        entry["status"] = status

    # -- dispatch -------------------------------------------------------------
    def do_GET(self):
        self._handle(head=False)

    def do_HEAD(self):
        self._handle(head=True)

    def do_POST(self):
        self._handle(head=False)

    def do_CONNECT(self):
        entry = self._entry()
        self.close_connection = True
        try:
            self._simple(entry, 501)
        finally:
            self.state.write_record(entry)

    def _handle(self, head):
        entry = self._entry()
        try:
            self._dispatch(entry, head)
        except (ConnectionError, BrokenPipeError, OSError):
            self.close_connection = True
        finally:
            self.state.write_record(entry)

    def _dispatch(self, entry, head):
        st = self.state
        args = st.args
        path = entry["path"]
        absolute = bool(urllib.parse.urlsplit(self.path).scheme)
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(length)

        if path == STOP_PATH:
            self.close_connection = True
            self._simple(entry, 200, "stopping\n", head=head)
            st.stop.set()
            return

        if args.proxy == "refuse407":
            self._simple(entry, 407, headers={"Proxy-Authenticate": 'Basic realm="loopback"'}, head=head)
            return
        if args.proxy == "refuse403":
            self._simple(entry, 403, head=head)
            return
        if args.proxy == "forward" and absolute:
            self._forward(entry, head)
            return
        self._serve(entry, head)

    def _forward(self, entry, head):
        args = self.state.args
        if args.proxy_login:
            wanted = "Basic " + base64.b64encode(args.proxy_login.encode()).decode()
            if (self.headers.get("Proxy-Authorization") or "").strip() != wanted:
                self._simple(entry, 407, headers={"Proxy-Authenticate": 'Basic realm="loopback"'}, head=head)
                return
        parsed = urllib.parse.urlsplit(self.path)
        host = parsed.hostname or ""
        port = parsed.port or 80
        if parsed.scheme != "http" or not is_loopback(host):
            self._simple(entry, 502, head=head)
            return
        entry["proxied"] = "%s:%d" % (host, port)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
        target = parsed.path or "/"
        if parsed.query:
            target += "?" + parsed.query
        try:
            conn = http.client.HTTPConnection(host, port, timeout=30)
            conn.request(self.command, target, headers=headers)
            resp = conn.getresponse()
        except OSError:
            self._simple(entry, 502, head=head)
            return
        try:
            self.send_response(resp.status)
            declared = resp.getheader("Content-Length")
            for k, v in resp.getheaders():
                if k.lower() not in HOP_HEADERS and k.lower() not in ("content-length", "server", "date"):
                    self.send_header(k, v)
            entry["status"] = resp.status
            if declared is not None:
                self.send_header("Content-Length", declared)
            else:
                self.close_connection = True
                self.send_header("Connection", "close")
            self.end_headers()
            if head or self.command == "HEAD":
                return
            total = 0
            while True:
                try:
                    piece = resp.read(65536)
                except (http.client.IncompleteRead, OSError) as e:
                    piece = getattr(e, "partial", b"")
                    if piece:
                        self.wfile.write(piece)
                        total += len(piece)
                    self.close_connection = True
                    break
                if not piece:
                    break
                self.wfile.write(piece)
                total += len(piece)
            self.wfile.flush()
            entry["bytes"] = total
            if declared is not None and total < int(declared):
                self.close_connection = True
        finally:
            conn.close()

    def _file_for(self, path):
        if self.state.root is None:
            return None
        rel = posixpath.normpath(urllib.parse.unquote(path)).lstrip("/")
        if rel.startswith("..") or "\\" in rel or "\0" in rel:
            return None
        full = os.path.join(self.state.root, rel) if rel not in ("", ".") else self.state.root
        if not os.path.isfile(full):
            return None
        return full

    def _serve(self, entry, head):
        st = self.state
        control = st.control()
        key, rule = st.rule_for(control, entry["path"])
        rule = rule or {}
        entry["rule"] = key
        rate = rule.get("trickle") or control.get("throttle") or 0

        if rule.get("delay_ms"):
            if not self._sleep(float(rule["delay_ms"]) / 1000.0):
                self.close_connection = True
                return
        if rule.get("no_answer"):
            hold = rule["no_answer"]
            self.close_connection = True
            entry["status"] = 0
            if hold is True:
                st.stop.wait()
            else:
                self._sleep(float(hold) / 1000.0)
            return
        if rule.get("redirect"):
            self._simple(entry, 302, headers={"Location": str(rule["redirect"])}, head=head)
            return
        if "flood" in rule:
            self._flood(entry, rule, head)
            return
        status = rule.get("status")
        if status is not None and int(status) != 200:
            self._simple(entry, int(status), head=head)
            return

        if rule.get("empty"):
            data = b""
        else:
            full = self._file_for(entry["path"])
            if full is None:
                self._simple(entry, 404, head=head)
                return
            with open(full, "rb") as f:
                data = f.read()

        entry["status"] = 200
        if "chunked_cut" in rule:
            n = max(0, min(int(rule["chunked_cut"]), len(data)))
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if not head:
                entry["bytes"] = self._send_body(data[:n], rate, chunked=True)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        if "cut" in rule:
            self.close_connection = True
            self.send_header("Connection", "close")
        self.end_headers()
        if head:
            return
        if "cut" in rule:
            n = max(0, min(int(rule["cut"]), len(data)))
            entry["bytes"] = self._send_body(data[:n], rate)
        else:
            entry["bytes"] = self._send_body(data, rate)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def write_port_file(path, port):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d %d\n" % (port, os.getpid()))
    os.replace(tmp, path)


def detach_stdio():
    """Lets go of the caller's terminal and pipes, so nobody waits on us."""
    fd = os.open(os.devnull, os.O_RDWR)
    for target in (0, 1, 2):
        try:
            os.dup2(fd, target)
        except OSError:
            pass
    if fd > 2:
        os.close(fd)


def main(argv):
    p = argparse.ArgumentParser(description="Loopback update server")
    p.add_argument("--root")
    p.add_argument("--port-file", required=True)
    p.add_argument("--record")
    p.add_argument("--control")
    p.add_argument("--lifetime", type=float, default=120.0)
    p.add_argument("--proxy", choices=["forward", "refuse407", "refuse403"])
    p.add_argument("--proxy-login")
    args = p.parse_args(argv)
    if args.proxy_login is not None and ":" not in args.proxy_login:
        p.error("--proxy-login wants USER:PASS")
    if args.root and not os.path.isdir(args.root):
        p.error("--root is not a folder: %s" % args.root)
    if args.lifetime <= 0:
        p.error("--lifetime must be positive")

    state = State(args)
    Handler.state = state
    server = Server(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *_: state.stop.set())
    signal.signal(signal.SIGINT, lambda *_: state.stop.set())
    detach_stdio()
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    write_port_file(args.port_file, server.server_address[1])
    state.stop.wait(args.lifetime)
    state.stop.set()
    server.shutdown()
    server.server_close()
    if state.record is not None:
        with state.record_lock:
            state.record.flush()
    # Held and trickling connections are daemon threads: they end with us.
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
