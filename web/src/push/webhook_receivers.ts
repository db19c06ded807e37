// The two ready-to-run receivers the custom-webhook guide shows: standard library only,
// 127.0.0.1:9000, POST /orvex-alert, an optional Bearer check, 200 {"ok":true}.

export const PYTHON_RECEIVER = `#!/usr/bin/env python3
# Orvex webhook 接收测试服务 / Orvex webhook test receiver — python3 webhook_demo.py
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import urlsplit

HOST = "127.0.0.1"
PORT = 9000
PATH = "/orvex-alert"
# 与 Orvex 中填写的 Bearer 密钥一致；留空 "" 则不校验
# Same as the Bearer secret entered in Orvex; "" turns the check off
EXPECTED_SECRET = "REPLACE_WITH_YOUR_SECRET"


class Handler(BaseHTTPRequestHandler):
    def _reply(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _not_found(self):
        self._reply(404, "text/plain; charset=utf-8", b"not found")

    do_GET = do_PUT = do_PATCH = do_DELETE = _not_found

    def do_POST(self):
        if urlsplit(self.path).path != PATH:
            return self._not_found()
        if EXPECTED_SECRET and self.headers.get("Authorization") != "Bearer " + EXPECTED_SECRET:
            return self._reply(401, "text/plain; charset=utf-8", b"unauthorized")
        length = int(self.headers.get("Content-Length") or 0)
        try:
            payload = json.loads(self.rfile.read(length) or b"null")
        except ValueError:
            payload = None
        if not isinstance(payload, dict):
            return self._reply(400, "text/plain; charset=utf-8", b"invalid json")
        print("=== 收到 Orvex 推送 ===")
        print("title:", payload.get("title"))
        print("body:", payload.get("body"))
        record = payload.get("signal")
        if record is None:
            print("(这是一条测试推送，signal 为 null)")
        else:
            s = record.get("signal") or {}
            scope = s.get("scope") or {}
            print("id:", record.get("id"), "| kind:", s.get("kind"), "| side:", s.get("side"))
            print("symbol:", scope.get("symbol"), "| timeframe:", scope.get("timeframe"), "| price:", s.get("price"))
        sys.stdout.flush()
        self._reply(200, "application/json", b'{"ok":true}')

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    server = HTTPServer((HOST, PORT), Handler)
    print(f"Orvex webhook 接收服务已启动: http://{HOST}:{PORT}{PATH}", flush=True)
    server.serve_forever()
`;

export const NODE_RECEIVER = `// Orvex webhook 接收测试服务 / Orvex webhook test receiver — node webhook_demo.mjs
import { createServer } from 'node:http';

const HOST = '127.0.0.1';
const PORT = 9000;
const PATH = '/orvex-alert';
// 与 Orvex 中填写的 Bearer 密钥一致；留空 '' 则不校验
// Same as the Bearer secret entered in Orvex; '' turns the check off
const EXPECTED_SECRET = 'REPLACE_WITH_YOUR_SECRET';

function send(res, status, type, text) {
  res.writeHead(status, { 'Content-Type': type });
  res.end(text);
}

createServer((req, res) => {
  const path = new URL(req.url ?? '/', \`http://\${HOST}\`).pathname;
  if (req.method !== 'POST' || path !== PATH) return send(res, 404, 'text/plain; charset=utf-8', 'not found');
  if (EXPECTED_SECRET && req.headers.authorization !== \`Bearer \${EXPECTED_SECRET}\`) {
    return send(res, 401, 'text/plain; charset=utf-8', 'unauthorized');
  }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    let payload = null;
    try {
      payload = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      payload = null;
    }
    if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) {
      return send(res, 400, 'text/plain; charset=utf-8', 'invalid json');
    }
    console.log('[Orvex Alert]', payload.title);
    console.log('[Orvex Alert]', payload.body);
    const record = payload.signal;
    if (record) {
      const s = record.signal ?? {};
      console.log('[Orvex Alert]', \`id=\${record.id} kind=\${s.kind} side=\${s.side} symbol=\${s.scope?.symbol} price=\${s.price}\`);
    }
    send(res, 200, 'application/json', '{"ok":true}');
  });
}).listen(PORT, HOST, () => {
  console.log(\`Orvex webhook listener: http://\${HOST}:\${PORT}\${PATH}\`);
});
`;
