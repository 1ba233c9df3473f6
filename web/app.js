// app.js - the page: takes the files that are chosen or dropped, has the worker compress or
// restore them one after the other, and lists each result as unlzss -l lists a file, with
// a download link, or with the damage that the reader found.

const kSuffix = '.lzss';

const form = document.getElementById('picker');
const input = document.getElementById('files');
const drop = document.getElementById('drop');
const rows = document.querySelector('#results tbody');
const status = document.getElementById('status');

let pending = 0; // files handed to the worker and not done yet
let nextId = 0;
const jobs = new Map(); // by id: the row of a file in the work

// The worker comes from a blob: URL that imports worker.js, so that it runs under this
// page's Content-Security-Policy: a worker loaded from its own URL would take the policy of
// that response's headers, which a plain static server does not send.
function startWorker() {
  const script = `import ${JSON.stringify(new URL('worker.js', import.meta.url).href)};`;
  return new Worker(URL.createObjectURL(new Blob([script], { type: 'text/javascript' })),
    { type: 'module' });
}
const worker = startWorker();

function isCompressed(name) {
  return name.toLowerCase().endsWith(kSuffix);
}

// Names as the tools name things: notes.txt -> notes.txt.lzss -> notes.txt. A file restored
// on request whose name has no .lzss to take off gets .restored added instead.
function outputName(name, action) {
  if (action === 'compress') return name + kSuffix;
  if (isCompressed(name) && name.length > kSuffix.length) return name.slice(0, -kSuffix.length);
  return name + '.restored';
}

// Saved space as a percentage of the restored size, as unlzss -l shows it.
function saving(stored, restored) {
  return restored === 0 ? '0.0%' : `${(100 * (1 - stored / restored)).toFixed(1)}%`;
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
  return td;
}

function addRow(file, action) {
  const id = nextId++;
  const row = document.createElement('tr');
  const stored = cell(row, '', 'size');
  const restored = cell(row, '', 'size');
  const saved = cell(row, '', 'size');
  const what = document.createElement('td');
  const label = document.createElement('span');
  label.textContent = `${action === 'compress' ? 'Compressing' : 'Restoring'} ${file.name}`;
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  bar.setAttribute('aria-label', label.textContent);
  what.append(label, ' ', bar);
  row.append(what);
  rows.append(row);
  jobs.set(id, { file, action, row, stored, restored, saved, what, bar });
  return id;
}

function take(files) {
  const choice = new FormData(form).get('action');
  for (const file of files) {
    const action = choice === 'auto' ? (isCompressed(file.name) ? 'restore' : 'compress') : choice;
    const id = addRow(file, action);
    ++pending;
    worker.postMessage({ id, file, action });
  }
  announce();
}

function announce() {
  const done = jobs.size - pending;
  status.textContent = pending > 0 ? `Working: ${done} of ${jobs.size} files done.`
    : `${jobs.size} ${jobs.size === 1 ? 'file' : 'files'} done.`;
}

function finish(job, message) {
  job.what.replaceChildren();
  if (message.kind === 'done') {
    const name = outputName(job.file.name, job.action);
    const link = document.createElement('a');
    const blob = new Blob([message.bytes], { type: 'application/octet-stream' });
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = name;
    job.what.append(link);
    job.stored.textContent = String(message.stored);
    job.restored.textContent = String(message.restored);
    job.saved.textContent = saving(message.stored, message.restored);
  } else {
    // The reader's message and where the damage shows; nothing to download.
    const alert = document.createElement('span');
    alert.setAttribute('role', 'alert');
    alert.className = 'damage';
    alert.textContent = `${job.file.name}: ${message.message}`;
    job.what.append(alert);
    job.stored.textContent = String(job.file.size);
    job.restored.textContent = '-';
    job.saved.textContent = '-';
  }
  --pending;
  announce();
}

worker.addEventListener('message', ({ data: message }) => {
  const job = jobs.get(message.id);
  if (message.kind === 'progress') {
    job.bar.value = message.done / message.total;
  } else {
    finish(job, message);
  }
});
worker.addEventListener('error', () => {
  status.textContent = 'The worker could not start: nothing can be compressed or restored here.';
});

input.addEventListener('change', () => {
  take(input.files);
  input.value = '';
});
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  take(event.dataTransfer.files);
});
// A file dropped beside the zone would make the browser open it instead of this page.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());
