// The page's folder served as a plain static web server would (its files
// only, by name), on a free port of 127.0.0.1: for the page's tests and its
// benchmark, which need no bridge and no Python.
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";

const kTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

// Resolves with the server and its address ("http://127.0.0.1:PORT/").
// headers go with every file.
export function serveFolder(folder, headers = {}) {
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, "http://localhost").pathname) || "index.html";
    const file = path.join(folder, name);
    if (!existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { ...headers, "Content-Type": kTypes[path.extname(name)] || "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, address: `http://127.0.0.1:${server.address().port}/` })));
}
