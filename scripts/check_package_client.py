"""The page's side of scripts/check-package.sh: with the installed program
running --demo, fetches the page over HTTP, then follows the program over the
WebSocket as the page does and counts the lit frames it sends. Prints what it
saw; exit code 0 when the page answered and the demo's frames flowed."""

import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from kyrex import Client, port_open  # noqa: E402

SECONDS = 5


def main():
    deadline = time.monotonic() + 30
    while not port_open():
        if time.monotonic() > deadline:
            print("the program did not open 127.0.0.1:5170 within 30 s")
            return 1
        time.sleep(0.2)
    with urllib.request.urlopen("http://127.0.0.1:5170/", timeout=5) as reply:
        page = reply.read().decode("utf-8", "replace")
        print("page: HTTP %d, %d bytes" % (reply.status, len(page)))
        if reply.status != 200 or "<html" not in page.lower():
            return 1
    with Client("ws://127.0.0.1:5170/") as ws:
        import json
        state = json.loads(ws.reply_to('{"Cmd":"GetState","CmdId":1,"Data":{"Follow":true}}'))
        data = state.get("Data", {})
        print("state: demo %s, version %s, keyboard %s, effect %s" % (
            data.get("Demo"), data.get("Version"), (data.get("Keyboard") or {}).get("Uuid"),
            data.get("Mode")))
        lit = 0
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            try:
                message = ws.recv(max(0.05, end - time.monotonic()))
            except TimeoutError:
                break
            if isinstance(message, bytes) and any(message[8:]):
                lit += 1
        print("lit frames in %d s: %d" % (SECONDS, lit))
    return 0 if data.get("Demo") is True and lit >= 10 * SECONDS else 1


if __name__ == "__main__":
    sys.exit(main())
