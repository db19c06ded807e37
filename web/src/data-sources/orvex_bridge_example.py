#!/usr/bin/env python3
"""
Orvex Localhost Bridge Starter Kit (Zero External Dependencies)
===============================================================

Drop-in Python 3 bridge server implementing:
  GET /health
  GET /symbols?q=...
  GET /bars?symbol=...&timeframe=...&limit=...
  GET /studies?symbol=...&timeframe=...   (custom overlays and buy/sell markers)

Run it where Orvex saved it, in your Downloads folder:
  python3 ~/Downloads/orvex_bridge_example.py              # http://127.0.0.1:8787
  python3 ~/Downloads/orvex_bridge_example.py --port 9000  # another port; 0 picks a free one

Then, in Orvex -> Settings -> Data Sources -> Python Bridge -> Quick Connect Local Bridge,
choose CRYPTO, US or A-SHARE, enter http://127.0.0.1:8787 (or your port) as the Loopback
URL and press Connect & Enable.

Replies: /symbols and /bars answer JSON arrays (symbols as id, displayName and meta;
bars as time in ms, open, high, low, close, volume); /studies answers an object.
Orvex asks a market's bridge for the studies of every chart of that market, also of
symbols another source serves, so /studies answers empty lists for symbols this
bridge does not list.

Tip: swap generate_demo_bars() for your own data source (CSV, database, broker API,
Pandas / AkShare / TA-Lib pipeline) and keep the JSON shapes below.
"""

import argparse
import json
import math
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

HOST = "127.0.0.1"
PORT = 8787

TIMEFRAME_MS = {
    "1m": 60_000,
    "5m": 300_000,
    "15m": 900_000,
    "30m": 1_800_000,
    "1h": 3_600_000,
    "4h": 14_400_000,
    "1d": 86_400_000,
    "1w": 604_800_000,
}
DEFAULT_STEP_MS = 3_600_000

# Each symbol as Orvex reads it: id, display name and the chart metadata.
def _symbol(symbol_id, name, market, timezone):
    return {
        "id": symbol_id,
        "displayName": name,
        "meta": {
            "market": market,
            "timezone": timezone,
            "pricePrecision": 2,
            "tickSize": 0.01,
            "sessions": [],
            "supportsAdjustment": False,
        },
    }


SYMBOLS = [
    _symbol("CRYPTO:BRIDGE:PYBTC", "Python Demo BTC", "CRYPTO", "UTC"),
    _symbol("US:BRIDGE:PYSPY", "Python Demo SPY", "US", "America/New_York"),
    _symbol("CN:BRIDGE:000001", "Python Demo 上证指数", "CN", "Asia/Shanghai"),
]
SERVED_IDS = {s["id"] for s in SYMBOLS}
NO_STUDIES = {"studies": [], "markers": []}


def generate_demo_bars(symbol, timeframe, limit=300):
    """A deterministic demo series ending at the current bar of the timeframe."""
    step = TIMEFRAME_MS.get(timeframe, DEFAULT_STEP_MS)
    now_ms = int(time.time() * 1000)
    last_open = (now_ms // step) * step
    first_open = last_open - (limit - 1) * step
    seed = sum(ord(ch) for ch in symbol)
    price = 100 + (seed % 50) * 2.5
    bars = []
    for i in range(limit):
        open_ = price
        wave = math.sin(0.12 * i + 0.01 * seed) * 1.4 + math.cos(0.045 * i) * 0.8
        drift = 0.05 * math.sin(0.02 * i)
        close = max(1.0, open_ + 0.45 * wave + drift)
        spread = abs(math.sin(0.37 * i + seed)) * 0.9 + 0.25
        high = max(open_, close) + spread
        low = max(0.5, min(open_, close) - 0.85 * spread)
        volume = round(1000 + abs(math.cos(0.23 * i)) * 4500, 2)
        bars.append(
            {
                "time": first_open + i * step,
                "open": round(open_, 4),
                "high": round(high, 4),
                "low": round(low, 4),
                "close": round(close, 4),
                "volume": volume,
            }
        )
        price = close
    return bars


def ema(values, period):
    alpha = 2 / (period + 1)
    out = []
    for i, value in enumerate(values):
        out.append(value if i == 0 else alpha * value + (1 - alpha) * out[-1])
    return out


def build_python_studies(symbol, timeframe):
    bars = generate_demo_bars(symbol, timeframe, 300)
    closes = [b["close"] for b in bars]
    fast = ema(closes, 9)
    slow = ema(closes, 21)

    markers = []
    for i in range(22, len(bars)):
        if fast[i - 1] <= slow[i - 1] and fast[i] > slow[i]:
            markers.append(
                {"time": bars[i]["time"], "price": bars[i]["low"], "label": "Py Buy", "side": "LONG", "color": "#26a69a"}
            )
        elif fast[i - 1] >= slow[i - 1] and fast[i] < slow[i]:
            markers.append(
                {"time": bars[i]["time"], "price": bars[i]["high"], "label": "Py Sell", "side": "SHORT", "color": "#ef5350"}
            )

    z_points = []
    for i in range(20, len(bars)):
        window = closes[i - 20 + 1 : i + 1]
        mean = sum(window) / len(window)
        variance = sum((c - mean) ** 2 for c in window) / len(window)
        deviation = math.sqrt(variance) if variance > 1e-12 else 1.0
        z_points.append([bars[i]["time"], round((closes[i] - mean) / deviation, 4)])

    return {
        "studies": [
            {
                "id": "py-ema-cross",
                "name": "Python EMA Cross (9/21)",
                "placement": "MAIN",
                "series": [
                    {
                        "key": "fast",
                        "label": "PyEMA9",
                        "color": "#22d3ee",
                        "lineWidth": 1.6,
                        "points": [[b["time"], round(v, 4)] for b, v in zip(bars, fast)],
                    },
                    {
                        "key": "slow",
                        "label": "PyEMA21",
                        "color": "#f472b6",
                        "lineWidth": 1.6,
                        "dash": [4, 3],
                        "points": [[b["time"], round(v, 4)] for b, v in zip(bars, slow)],
                    },
                ],
            },
            {
                "id": "py-zscore",
                "name": "Python Z-Score (20)",
                "placement": "SUB_PANE",
                "series": [
                    {"key": "z", "label": "Z20", "color": "#a78bfa", "lineWidth": 1.5, "points": z_points},
                ],
            },
        ],
        "markers": markers[-25:],
    }


class BridgeHandler(BaseHTTPRequestHandler):
    def _send(self, status, payload):
        body = json.dumps(payload, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        params = parse_qs(url.query)

        def param(name, default):
            values = params.get(name)
            return values[0] if values else default

        if url.path == "/health":
            return self._send(200, {"ok": True, "bridge": "orvex-python-starter"})
        if url.path == "/symbols":
            q = param("q", "").upper()
            hits = [s for s in SYMBOLS if not q or q in s["id"] or q in s["displayName"].upper()]
            return self._send(200, hits)
        if url.path == "/bars":
            symbol = param("symbol", "CRYPTO:BRIDGE:PYBTC")
            timeframe = param("timeframe", "1h")
            try:
                limit = int(param("limit", "300"))
            except ValueError:
                limit = 300
            limit = max(10, min(2000, limit))
            return self._send(200, generate_demo_bars(symbol, timeframe, limit))
        if url.path == "/studies":
            symbol = param("symbol", "CRYPTO:BRIDGE:PYBTC")
            timeframe = param("timeframe", "1h")
            # Studies from our demo prices would be drawn over another source's prices.
            if symbol not in SERVED_IDS:
                return self._send(200, NO_STUDIES)
            return self._send(200, build_python_studies(symbol, timeframe))
        return self._send(404, {"error": "unknown endpoint"})


def main():
    parser = argparse.ArgumentParser(description="Orvex localhost bridge starter kit")
    parser.add_argument("--port", type=int, default=PORT, help=f"port to listen on (default {PORT}; 0 picks a free one)")
    args = parser.parse_args()
    server = ThreadingHTTPServer((HOST, args.port), BridgeHandler)
    port = server.server_address[1]
    print(f"[Orvex Python Bridge] Listening on http://{HOST}:{port}", flush=True)
    print("  Endpoints: /health, /symbols, /bars, /studies", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
