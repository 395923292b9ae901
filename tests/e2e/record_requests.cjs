// Preloaded into the mock-llm process with `node --require`. The package logs only the method and
// path of a request, so this writes every request it reads, raw body included, as one JSON line to
// $E2E_RECORD_FILE, and the port the server really listens on (it is started on port 0) to
// $E2E_PORT_FILE. It observes events only; the package serves every request itself.
'use strict';

const fs = require('fs');
const http = require('http');

const recordFile = process.env.E2E_RECORD_FILE;
const portFile = process.env.E2E_PORT_FILE;
if (!recordFile || !portFile) throw new Error('E2E_RECORD_FILE and E2E_PORT_FILE must be set');

const bodyChunks = new WeakMap();

const emitRequestEvent = http.IncomingMessage.prototype.emit;
http.IncomingMessage.prototype.emit = function emit(event, ...args) {
  if (event === 'data') {
    if (!bodyChunks.has(this)) bodyChunks.set(this, []);
    bodyChunks.get(this).push(Buffer.from(args[0]));
  } else if (event === 'end' && this.method !== undefined) {
    // Written before the body parser hands the request on, so a record exists before any reply.
    const record = {
      method: this.method,
      path: this.url,
      headers: this.headers,
      body: Buffer.concat(bodyChunks.get(this) || []).toString('utf8'),
    };
    fs.appendFileSync(recordFile, JSON.stringify(record) + '\n');
  }
  return emitRequestEvent.call(this, event, ...args);
};

const emitServerEvent = http.Server.prototype.emit;
http.Server.prototype.emit = function emit(event, ...args) {
  if (event === 'listening') {
    // Through a temporary name, so a reader never sees a half-written port.
    fs.writeFileSync(portFile + '.tmp', String(this.address().port));
    fs.renameSync(portFile + '.tmp', portFile);
  }
  return emitServerEvent.call(this, event, ...args);
};
