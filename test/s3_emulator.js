#!/usr/bin/env node
'use strict';

// s3rver, started with the arguments given, over a file store that keeps an object or a part
// whole or not at all, as S3 does. s3rver's own store truncates the file in place and answers
// once the body has been read, before its bytes are written: a read meanwhile sees an empty or
// short object (a loaded machine, or two completions of one key), and a body cut off midway is
// left stored in part.

const crypto = require('crypto');
const path = require('path');
const { Transform } = require('stream');
const { pipeline } = require('stream/promises');

const root = path.join(__dirname, '..', 'node_modules', 's3rver');
const fs = require(require.resolve('fs-extra', { paths: [root] }));
const FilesystemStore = require(path.join(root, 'lib', 'stores', 'filesystem'));
const S3Object = require(path.join(root, 'lib', 'models', 'object'));

// Writes content (a buffer or a stream) beside target and renames it into place once every
// byte is written, so readers see the old file or the new one whole; a failed body stores
// nothing. Gives the size and the MD5 of what was stored.
async function storeWhole(target, content) {
  await fs.mkdirp(path.dirname(target));
  const partial = `${target}.${crypto.randomBytes(8).toString('hex')}.partial`;
  const md5 = crypto.createHash('md5');
  let size = 0;
  const count = new Transform({
    transform(chunk, encoding, done) {
      md5.update(chunk);
      size += chunk.length;
      done(null, chunk);
    },
  });
  try {
    if (Buffer.isBuffer(content)) {
      count.end(content);
      await pipeline(count, fs.createWriteStream(partial));
    } else {
      await pipeline(content, count, fs.createWriteStream(partial));
    }
    await fs.rename(partial, target);
  } catch (err) {
    await fs.remove(partial).catch(() => {});
    throw err;
  }
  return { size, md5: md5.digest('hex') };
}

// s3rver's own, with each file replaced whole (a read of an object while it was written again
// met an empty metadata file and failed).
FilesystemStore.prototype.putMetadata = async function putMetadata(bucket, key, metadata, md5) {
  const json = Object.fromEntries(
    Object.entries(metadata).filter(([name]) => S3Object.ALLOWED_METADATA.includes(name) || name.startsWith('x-amz-meta-')),
  );
  if (md5) await storeWhole(this.getResourcePath(bucket, key, 'object.md5'), Buffer.from(md5));
  await storeWhole(this.getResourcePath(bucket, key, 'metadata.json'), Buffer.from(JSON.stringify(json, null, 2)));
};

FilesystemStore.prototype.putObject = async function putObject(object) {
  const stored = await storeWhole(this.getResourcePath(object.bucket, object.key, 'object'), object.content);
  await this.putMetadata(object.bucket, object.key, object.metadata, stored.md5);
  return stored;
};

FilesystemStore.prototype.putPart = async function putPart(bucket, uploadId, partNumber, content) {
  const partPath = path.join(this.getResourcePath(bucket, undefined, 'uploads'), uploadId, partNumber.toString());
  const stored = await storeWhole(partPath, content);
  await storeWhole(`${partPath}.md5`, Buffer.from(stored.md5));
  return stored;
};

require(path.join(root, 'bin', 's3rver.js'));
