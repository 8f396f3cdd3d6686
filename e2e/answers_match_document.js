#!/usr/bin/env node
// Checks every answer that the end-to-end tests logged (VUSK_ANSWER_LOG) against the schema that
// the agent's served document declares for the answer's operation and status, so that the
// document and the server cannot drift apart.
//
//   node answers_match_document.js <log folder>   check the logged answers
//   node answers_match_document.js --self-test    show that the check catches mismatches
'use strict';

const fs = require('fs');
const path = require('path');
const Ajv = require('ajv');
const addFormats = require('ajv-formats');

// A schema of the document (OpenAPI 2.0) as JSON Schema: "x-nullable" admits null, the other
// extensions go, and references are taken relative to `docID`.
function toJSONSchema(s, docID) {
  if (Array.isArray(s)) return s.map((e) => toJSONSchema(e, docID));
  if (s === null || typeof s !== 'object') return s;
  const out = {};
  for (const [key, value] of Object.entries(s)) {
    if (key.startsWith('x-')) continue;
    if (key === '$ref') {
      out.$ref = docID + value;
    } else if (key === 'properties' || key === 'definitions') {
      out[key] = Object.fromEntries(Object.entries(value).map(([k, v]) => [k, toJSONSchema(v, docID)]));
    } else if (key === 'enum' || key === 'required') {
      out[key] = value;
    } else {
      out[key] = toJSONSchema(value, docID);
    }
  }
  if (s['x-nullable'] === true) return {anyOf: [{type: 'null'}, out]};
  return out;
}

// Where the document's definitions are registered for references from the answers' schemas.
const kDocID = 'urn:vusk:document';

const isInt = (lo, hi) => (v) => Number.isInteger(v) && v >= lo && v <= hi;

function newValidator(doc) {
  const ajv = new Ajv({strict: false, allErrors: true});
  addFormats(ajv);
  ajv.addFormat('int32', {type: 'number', validate: isInt(-(2 ** 31), 2 ** 31 - 1)});
  ajv.addFormat('uint32', {type: 'number', validate: isInt(0, 2 ** 32 - 1)});
  ajv.addFormat('int64', {type: 'number', validate: (v) => Number.isInteger(v)});
  for (const f of ['float', 'double', 'float64']) ajv.addFormat(f, {type: 'number', validate: () => true});
  // A duration or a date in ISO 8601 form.
  ajv.addFormat('iso8601', {type: 'string', validate: (v) => /^P|^\d{4}-\d\d/.test(v)});
  ajv.addSchema({$id: kDocID, definitions: toJSONSchema({definitions: doc.definitions || {}}, '').definitions});
  const compiled = new Map();
  return (schema) => {
    const key = JSON.stringify(schema);
    if (!compiled.has(key)) compiled.set(key, ajv.compile(toJSONSchema(schema, kDocID)));
    return compiled.get(key);
  };
}

// The operations of the document, each with a pattern of its path; a path with fewer
// parameters wins (/uploads/pause before /uploads/{upload_id}).
function operationsOf(doc) {
  const ops = [];
  for (const [template, item] of Object.entries(doc.paths || {})) {
    const params = (template.match(/\{[^}]+\}/g) || []).length;
    const pattern = new RegExp(
        '^' + template.split(/\{[^}]+\}/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[^/]+') + '$');
    for (const [method, op] of Object.entries(item)) ops.push({method: method.toUpperCase(), template, pattern, params, op});
  }
  return ops.sort((a, b) => a.params - b.params);
}

// Checks answers ({method, path, status, body}) against the document. Returns the mismatches and
// how many answers were checked; answers to no declared operation are passed over.
function check(doc, answers) {
  const schemaFor = newValidator(doc);
  const ops = operationsOf(doc);
  const base = doc.basePath || '';
  const mismatches = [];
  let checked = 0;
  const operations = new Set();
  const answered = new Set();
  for (const a of answers) {
    const target = a.path.split('?')[0];
    if (!a.status || !target.startsWith(base + '/')) continue;
    const rel = target.slice(base.length);
    const found = ops.find((o) => o.method === a.method && o.pattern.test(rel));
    if (!found) continue;
    // An empty body (a HEAD answer, a responder without payload) has nothing to check.
    if (a.body === '') continue;
    ++checked;
    operations.add(found.op.operationId);
    answered.add(`${found.op.operationId} ${a.status}`);
    const where = `${a.method} ${a.path} ${a.status} (${found.op.operationId})`;
    const declared = found.op.responses[String(a.status)] || found.op.responses.default;
    if (!declared) {
      mismatches.push(`${where}: the document declares no answer ${a.status} and no default`);
      continue;
    }
    // A text answer (the metrics page) is its body as a string.
    const produces = found.op.produces || [];
    if (a.status === 200 && produces.length && produces[0] !== 'application/json') {
      if (!declared.schema || declared.schema.type !== 'string') {
        mismatches.push(`${where}: a text answer whose declared schema is not a string`);
      }
      continue;
    }
    let body;
    try {
      body = JSON.parse(a.body);
    } catch (e) {
      mismatches.push(`${where}: the body is not JSON: ${a.body.slice(0, 200)}`);
      continue;
    }
    if (!declared.schema) continue;
    const validate = schemaFor(declared.schema);
    if (!validate(body)) {
      const why = validate.errors.slice(0, 5).map((e) => `${e.instancePath || '/'} ${e.message}`).join('; ');
      mismatches.push(`${where}: ${why}\n    body: ${a.body.slice(0, 300)}`);
    }
  }
  return {mismatches, checked, operations: operations.size, answered};
}

// Answers the suite must have given, each an operation and a status, so that the check cannot
// pass over a part of the suite or a partial run: answers that once failed to match, or that no
// test used to call.
const kMustBeChecked = [
  'health 401', 'getDiskJobCountStatus 200', 'createUploadLink 200', 'getUploadLink 200',
  'getUploads 200', 'getDownloads 200', 'loginCredentials 200',
];

function readLogs(dir) {
  const docs = [];
  const answers = [];
  for (const name of fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []) {
    const file = path.join(dir, name);
    if (name.startsWith('document-')) docs.push(JSON.parse(fs.readFileSync(file, 'utf8')));
    if (!name.startsWith('answers-')) continue;
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
      if (line) answers.push(JSON.parse(line));
    }
  }
  return {docs, answers};
}

// Each case: a document's one operation, answers, and the mismatches the check must find.
function selfTest() {
  const doc = {
    basePath: '/api/v1',
    paths: {
      '/uploads/{upload_id}': {get: {operationId: 'one', responses: {200: {schema: {$ref: '#/definitions/S'}}}}},
      '/uploads/pause': {get: {operationId: 'pause', responses: {200: {schema: {type: 'object'}}}}},
      '/counts': {get: {operationId: 'counts', responses: {
        200: {schema: {type: 'object', additionalProperties: {type: 'integer', format: 'int64'}}},
        default: {schema: {$ref: '#/definitions/Error'}}}}},
      '/health': {get: {operationId: 'health', responses: {200: {schema: {type: 'object'}}}}},
    },
    definitions: {
      S: {type: 'object', required: ['id'], properties: {
        id: {type: 'string'},
        items: {type: 'array', items: {type: 'string'}},
        maybe: {type: 'array', items: {type: 'string'}, 'x-nullable': true},
        email: {type: 'string', format: 'email'},
        rank: {type: 'integer', format: 'int32'},
      }},
      Error: {type: 'object', properties: {code: {type: 'integer'}, message: {type: 'string'}}},
    },
  };
  const get = (p, status, body) => ({method: 'GET', path: '/api/v1' + p, status, body: JSON.stringify(body)});
  const cases = [
    ['a matching answer', get('/uploads/u1', 200, {id: 'u1', items: ['a'], maybe: null, rank: 3}), 0],
    ['a query is not part of the path', get('/uploads/u1?x=1', 200, {id: 'u1'}), 0],
    ['a required key missing', get('/uploads/u1', 200, {}), 1],
    ['null for an array not nullable', get('/uploads/u1', 200, {id: 'u1', items: null}), 1],
    ['an empty text for an e-mail', get('/uploads/u1', 200, {id: 'u1', email: ''}), 1],
    ['a number beyond int32', get('/uploads/u1', 200, {id: 'u1', rank: 2 ** 31}), 1],
    ['texts for a map of integers', get('/counts', 200, {'': '0'}), 1],
    ['an error answer under default', get('/counts', 500, {code: 500, message: 'x'}), 0],
    ['an undeclared status', get('/health', 401, {code: 401, message: 'x'}), 1],
    ['a literal path before a parameter', get('/uploads/pause', 200, {}), 0],
    ['a body that is not JSON', {method: 'GET', path: '/api/v1/health', status: 200, body: 'nope'}, 1],
    ['no declared operation', get('/nowhere', 200, 1), 0],
  ];
  let failed = 0;
  for (const [name, answer, want] of cases) {
    const got = check(doc, [answer]).mismatches;
    const ok = got.length === want;
    if (!ok) ++failed;
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}: ${got.length} mismatch(es)${got.length ? ': ' + got[0] : ''}`);
  }
  console.log(`${cases.length - failed} passed, ${failed} failed`);
  return failed === 0;
}

function main(argv) {
  if (argv[0] === '--self-test') return selfTest() ? 0 : 1;
  if (argv.length !== 1) {
    console.error('usage: answers_match_document.js <log folder> | --self-test');
    return 2;
  }
  const {docs, answers} = readLogs(argv[0]);
  if (docs.length === 0 || answers.length === 0) {
    console.error(`no answers logged in ${argv[0]}: run the end-to-end tests with VUSK_ANSWER_LOG set first`);
    return 1;
  }
  const {mismatches, checked, operations, answered} = check(docs[0], answers);
  for (const m of mismatches) console.log('MISMATCH ' + m);
  const missing = kMustBeChecked.filter((a) => !answered.has(a));
  for (const m of missing) console.log(`MISSING no answer ${m} was logged: did the whole suite run?`);
  console.log(`${checked} answers of ${operations} operations checked against the served document`);
  // The check itself, on the served document: a declared answer made wrong must be caught.
  const wrong = {method: 'GET', path: docs[0].basePath + '/health', status: 200, body: '{"code":"ok"}'};
  const caught = check(docs[0], [wrong]).mismatches.length === 1;
  if (!caught) console.log('FAIL the check let a wrong answer of health pass');
  console.log(`${checked - mismatches.length} passed, ${mismatches.length} failed`);
  return mismatches.length === 0 && missing.length === 0 && caught ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
