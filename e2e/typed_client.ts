// A desktop application's calls, written against the client that swagger-typescript-api makes from
// the document the agent serves (./Api.ts beside this file), compiled with tsc --strict: sign in,
// see a refused upload leave nothing behind, upload a folder with only the fields a script sends, follow the transfers on the event stream,
// finalize, make a share link, download by it, look at one item and list the transfers. Each step
// writes a JSON line to standard output; a failure writes {"failed": ...} and exits with 1.
//
//   node typed_client.js <agent base URL> <key> <email> <password> <team> <folder> <share URL> <destination>

import { Api, TransferItem } from "./Api";

const [base, key, email, password, team, folder, shareURL, destination] = process.argv.slice(2);

function say(line: object): void {
  process.stdout.write(JSON.stringify(line) + "\n");
}

function check(ok: boolean, what: string): void {
  if (!ok) throw new Error(what);
}

const api = new Api({ baseUrl: base + "/api/v1", baseApiParams: { headers: { "X-API-Key": key } } });

// The event stream, read as it comes; waiters are told of each transfer's state.
type Waiter = { id: string; state: string; done: () => void; fail: (e: Error) => void };
const waiters: Waiter[] = [];
const stream = new AbortController();

function told(type: string, data: string): void {
  if (type !== "transfer") return;
  const event: unknown = JSON.parse(data);
  if (typeof event !== "object" || event === null) return;
  const { id, state } = event as { id?: unknown; state?: unknown };
  if (typeof id !== "string" || typeof state !== "string") return;
  for (const w of [...waiters]) {
    if (w.id !== id) continue;
    if (state === w.state) {
      waiters.splice(waiters.indexOf(w), 1);
      w.done();
    } else if (state === "error") {
      waiters.splice(waiters.indexOf(w), 1);
      w.fail(new Error(`transfer ${id} failed`));
    }
  }
}

async function follow(): Promise<void> {
  const answer = await fetch(base + "/api/v1/events", { headers: { "X-API-Key": key }, signal: stream.signal });
  check(answer.ok && answer.body !== null, `events answered ${answer.status}`);
  say({ events: "open" });
  const reader = answer.body!.pipeThrough(new TextDecoderStream()).getReader();
  let pending = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    pending += value;
    for (let end = pending.indexOf("\n\n"); end >= 0; end = pending.indexOf("\n\n")) {
      const block = pending.slice(0, end);
      pending = pending.slice(end + 2);
      let type = "message";
      const data: string[] = [];
      for (const line of block.split("\n")) {
        if (line.startsWith("event:")) type = line.slice(6).trim();
        if (line.startsWith("data:")) data.push(line.slice(5).trimStart());
      }
      if (data.length) told(type, data.join("\n"));
    }
  }
}

// Resolves when the stream tells that the transfer reached the state. Set up before the call that
// leads there, so that no event is missed.
function reaches(id: string, state: string): Promise<void> {
  return new Promise((done, fail) => waiters.push({ id, state, done, fail }));
}

async function main(): Promise<void> {
  const opened = follow();
  opened.catch(() => {});

  const login = await api.login.loginCredentials({ email, password });
  // Answer fields the agent always sends need no test before use.
  say({ signedIn: login.data.user.email, teams: (login.data.teams ?? []).map((t) => t.id) });

  // A refused creation answers the error and leaves no upload behind.
  const refused: unknown = await api.uploads.createTeamUpload({ team_id: team, paths: null }).then(
    () => null,
    (e: unknown) => e,
  );
  check(refused instanceof Response && refused.status === 500, "an upload without paths was not refused");
  const left = (await api.transfers.getTransfers({})).data.transfers ?? [];
  check(left.length === 0, `a refused upload left ${JSON.stringify(left)}`);
  say({ refused: (refused as Response).status });

  // Only what a script sends: no recipients, no description, no expiry.
  const made = await api.uploads.createTeamUpload({ team_id: team, package_name: "Typed", paths: [folder] });
  const uploadID: string = made.data.upload_id;
  const idle = reaches(uploadID, "idle");
  say({ upload: uploadID, package: made.data.package_id });
  // The upload may have got there before the waiter was set up.
  const status = await api.uploads.getUploadStatus(uploadID);
  if (status.data.state !== "idle") await idle;

  const complete = reaches(uploadID, "complete");
  await api.uploads.finalizeUpload(uploadID);
  await complete;
  say({ finalized: uploadID });

  // The path values in the order of the path: the upload, then its item.
  const items: TransferItem[] = (await api.uploads.getUploadStatus(uploadID)).data.items ?? [];
  check(items.length > 0, "the upload lists no items");
  const item = await api.uploads.getUploadItemStatus(uploadID, items[0].id);
  check(item.data.id === items[0].id, `item ${items[0].id} came back as ${item.data.id}`);
  say({ item: item.data.id, state: item.data.state });

  const link = await api.uploads.createUploadLink(uploadID, {});
  const url = `${shareURL}/${link.data.id}?secret=${link.data.secret}`;
  say({ link: link.data.id });

  // Only the link and the folder: every file of the package, no password.
  const started = await api.downloads.createDownload({ url, dst_folder: destination });
  const downloadID: string = started.data.download_id;
  const downloaded = reaches(downloadID, "complete");
  const first = await api.downloads.getDownloadStatus(downloadID);
  if (first.data.state !== "complete") await downloaded;
  say({ downloaded: downloadID });

  const listed = await api.transfers.getTransfers({});
  const ids = (listed.data.transfers ?? []).map((t) => t.transfer_id);
  check(ids.length === 2 && ids.includes(uploadID) && ids.includes(downloadID), `the list holds ${ids.join(", ")}`);
  const uploads = (await api.uploads.getUploads()).data.uploads ?? [];
  check(
    uploads.some((u) => u.upload_id === uploadID && u.package_name === "Typed"),
    "the upload is not in the upload list",
  );
  say({ listed: ids.length });

  stream.abort();
  await opened.catch(() => {});
}

main().then(
  () => {
    say({ done: true });
    process.exit(0);
  },
  (e: unknown) => {
    // A refused call throws the answer itself, the agent's error read into it.
    let why = String(e);
    if (e instanceof Response) why = `${e.status} ${JSON.stringify((e as Response & { error?: unknown }).error)}`;
    say({ failed: why });
    process.exit(1);
  },
);
