"""A real dncd on a free loopback port with real ncsim controllers, for the
page's browser tests. Everything lives in one temporary folder."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def free_tcp_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=30.0, step=0.1):
    """Polls check() until it returns something true; fails naming what."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = check()
            if last:
                return last
        except Exception as error:  # the thing may not be there yet
            last = error
        time.sleep(step)
    raise AssertionError(f'timed out waiting for {what} (last: {last!r})')


class Controller:
    """One ncsim over UDP serving `root`; it can be stopped and started
    again on the same port."""

    def __init__(self, ncsim, root, extra=(), port=0):
        self.ncsim, self.root, self.extra, self.port = ncsim, root, list(extra), port
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(
            [self.ncsim, '--udp', f'127.0.0.1:{self.port}', '--root', self.root, *self.extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline().strip()
        if not first:
            raise RuntimeError('ncsim did not start')
        self.port = int(first.rsplit(':', 1)[1])

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        if self.process:
            self.process.stdout.close()
        self.process = None


class Service:
    """dncd with its data folder, its token and a small JSON client."""

    def __init__(self, dncd, data, extra=(), port=None):
        self.port = port or free_tcp_port()
        self.url = f'http://127.0.0.1:{self.port}'
        self.log = open(os.path.join(os.path.dirname(data), 'dncd.log'), 'a')
        self.process = subprocess.Popen([dncd, '--data', data, '--listen', f'127.0.0.1:{self.port}', *extra],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        wait_for('dncd to answer /api/health', lambda: self.health(), timeout=30)
        with open(os.path.join(data, 'token')) as f:
            self.token = f.read().strip()

    def health(self):
        if self.process.poll() is not None:
            raise AssertionError(f'dncd ended with {self.process.returncode}')
        with urllib.request.urlopen(self.url + '/api/health', timeout=2) as r:
            return json.load(r).get('ok')

    def request(self, method, path, body=None, raw=False):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={'Authorization': f'Bearer {self.token}',
                                              'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, timeout=10) as r:
            payload = r.read()
            return payload if raw else (json.loads(payload) if payload else None)

    def add_udp_machine(self, name, controller):
        return self.request('POST', '/api/machines', {'name': name, 'link': 'udp', 'address': '127.0.0.1',
                                                       'port': controller.port, 'device_id': 1, 'wait_ms': 100})

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def sample_tree(root):
    """A controller's storage: the system folder and file, and programs."""
    os.makedirs(os.path.join(root, 'QVT'))
    os.makedirs(os.path.join(root, 'PRG'))
    with open(os.path.join(root, 'QVT', 'QVTROM.BIN'), 'wb') as f:
        f.write(bytes(range(256)) * 8)
    with open(os.path.join(root, 'PRG', 'O0002.CNC'), 'wb') as f:
        # Several blocks, every byte value of a program's text, CR LF lines.
        f.write(b'%\r\nO0002\r\n' + b''.join(b'N%d G01 X%d. Y%d. F300\r\n' % (i, i, -i) for i in range(1, 200)) + b'M30\r\n%\r\n')


def scratch():
    return tempfile.mkdtemp(prefix='dncd-page-')


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
