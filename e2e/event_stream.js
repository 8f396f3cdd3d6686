// A client of the agent's event stream, as an application would write one: the standard
// EventSource client with the key header. Every event goes to standard output as a JSON line
// {"id", "type", "data"}; {"open": n} when the n-th stream opened, {"error": ...} on an error.
// SIGUSR2 closes the stream ({"closed": last id}); the next SIGUSR2 opens it again with
// Last-Event-ID, so that what was published meanwhile must come from the agent's replay.
//
//   node event_stream.js <agent base URL> <key>
'use strict';

const EventSource = require('eventsource');

const [base, key] = process.argv.slice(2);
if (!base || !key) {
  console.error('usage: node event_stream.js <agent base URL> <key>');
  process.exit(2);
}

const types = ['transfer', 'item', 'progress', 'automation', 'signin', 'rate_limit', 'reset'];
let source = null;
let lastID = '';
let opens = 0;

function say(line) {
  process.stdout.write(JSON.stringify(line) + '\n');
}

function open() {
  const headers = {'X-API-Key': key};
  if (lastID) headers['Last-Event-ID'] = lastID;
  source = new EventSource(base + '/api/v1/events', {headers});
  source.onopen = () => say({open: ++opens});
  source.onerror = (e) => say({error: {status: e.status || 0, message: e.message || ''}});
  for (const type of types) {
    source.addEventListener(type, (e) => {
      lastID = e.lastEventId;
      say({id: e.lastEventId, type, data: JSON.parse(e.data)});
    });
  }
}

process.on('SIGUSR2', () => {
  if (!source) return open();
  source.close();
  source = null;
  say({closed: lastID});
});
process.on('SIGTERM', () => process.exit(0));
// Signal handlers alone do not keep node running while the stream is closed.
setInterval(() => {}, 1 << 30);

open();
