// A client of the agent's event stream, as an application would write one: the standard
// EventSource client with the key header, each event's data checked against the schema the
// agent's document gives its type ("x-events" of the stream's answer). Every event goes to
// standard output as a JSON line {"id", "type", "data"}, with "invalid": [...] when its data does
// not fit its schema; {"open": n} when the n-th stream opened, {"error": ...} on an error.
// SIGUSR2 closes the stream ({"closed": last id}); the next SIGUSR2 opens it again with
// Last-Event-ID, so that what was published meanwhile must come from the agent's replay.
//
//   node event_stream.js <agent base URL> <key>
'use strict';

const Ajv = require('ajv');
const EventSource = require('eventsource');

const [base, key] = process.argv.slice(2);
if (!base || !key) {
  console.error('usage: node event_stream.js <agent base URL> <key>');
  process.exit(2);
}

// Each event type's check, made from the served document.
let checks = {};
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
  for (const [type, check] of Object.entries(checks)) {
    source.addEventListener(type, (e) => {
      lastID = e.lastEventId;
      const line = {id: e.lastEventId, type, data: JSON.parse(e.data)};
      if (!check(line.data)) line.invalid = check.errors;
      say(line);
    });
  }
}

// The document's definitions under one id, so that each event's schema and the references
// inside it resolve; formats are the document's own words, not checked here.
async function loadChecks() {
  const answer = await fetch(base + '/swagger.json', {headers: {'X-API-Key': key}});
  const doc = await answer.json();
  const events = doc.paths['/events'].get.responses['200']['x-events'];
  const ajv = new Ajv({strict: false, allErrors: true, validateFormats: false});
  ajv.addSchema({$id: 'urn:vusk:document', definitions: doc.definitions});
  for (const [type, schema] of Object.entries(events)) {
    checks[type] = ajv.compile({$ref: 'urn:vusk:document' + schema.$ref});
  }
  if (Object.keys(checks).length === 0) throw new Error('the document declares no events');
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

loadChecks().then(open, (e) => {
  say({error: {status: 0, message: 'reading the document: ' + e.message}});
  process.exit(1);
});
