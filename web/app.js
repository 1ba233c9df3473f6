// app.js - the page: takes the files that are chosen or dropped, has the worker compress or
// restore them one after the other, and lists each result as unlzss -l lists a file, with
// a download link, or with the damage that the reader found.

const kSuffix = '.lzss';

const form = document.getElementById('picker');
const input = document.getElementById('files');
const drop = document.getElementById('drop');
const section = document.getElementById('results-section');
const rows = document.querySelector('#results tbody');
const status = document.getElementById('status');
const clear = document.getElementById('clear');

let nextId = 0;
// By id, every file listed: its row, and once it is over, whether it was refused and the
// object URL of its download.
const jobs = new Map();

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

// A cell of `row`; `label` names it where narrow screens stack the cells without headers.
function cell(row, label) {
  const td = document.createElement('td');
  if (label) {
    td.className = 'size';
    td.dataset.label = label;
  } else {
    td.className = 'file';
  }
  row.append(td);
  return td;
}

function addRow(file, action) {
  const id = nextId++;
  const row = document.createElement('tr');
  const stored = cell(row, 'stored');
  const restored = cell(row, 'restored');
  const saved = cell(row, 'saved');
  const what = cell(row);
  const label = document.createElement('span');
  label.textContent = `${action === 'compress' ? 'Compressing' : 'Restoring'} ${file.name}`;
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  bar.setAttribute('aria-label', label.textContent);
  what.append(label, ' ', bar);
  rows.append(row);
  jobs.set(id, { file, action, row, stored, restored, saved, what, bar, over: false });
  return id;
}

function take(files) {
  const choice = new FormData(form).get('action');
  for (const file of files) {
    const action = choice === 'auto' ? (isCompressed(file.name) ? 'restore' : 'compress') : choice;
    const id = addRow(file, action);
    worker.postMessage({ id, file, action });
  }
  update();
}

// The status line and what depends on the list: the table only once there is a result, the
// button that clears them only once one is over.
function update() {
  let done = 0;
  let refused = 0;
  for (const job of jobs.values()) {
    if (!job.over) continue;
    if (job.url === undefined) {
      ++refused;
    } else {
      ++done;
    }
  }
  const working = done + refused < jobs.size;
  const files = `${jobs.size} ${jobs.size === 1 ? 'file' : 'files'}`;
  let counts = working || refused > 0 ? `${done} of ${files} done` : `${files} done`;
  if (refused > 0) counts += `, ${refused} refused`;
  status.textContent = jobs.size === 0 ? '' : `${working ? 'Working: ' : ''}${counts}.`;
  section.hidden = jobs.size === 0;
  clear.disabled = done + refused === 0;
}

function finish(job, message) {
  job.what.replaceChildren();
  if (message.kind === 'done') {
    const name = outputName(job.file.name, job.action);
    const link = document.createElement('a');
    job.url = URL.createObjectURL(message.blob);
    link.href = job.url;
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
    alert.textContent = `${job.file.name}: ${message.message}`
      + (message.foreign ? '. The sizes in its header cannot belong to a file of '
        + `${job.file.size} bytes: it may not be an lzss file.` : '');
    job.what.append(alert);
    job.stored.textContent = String(job.file.size);
    job.restored.textContent = '-';
    job.saved.textContent = '-';
  }
  job.over = true;
  update();
}

// Takes the results that are over off the list, and gives back the memory of their
// downloads; files still at work stay.
clear.addEventListener('click', () => {
  for (const [id, job] of jobs) {
    if (!job.over) continue;
    if (job.url !== undefined) URL.revokeObjectURL(job.url);
    job.row.remove();
    jobs.delete(id);
  }
  update();
  input.focus();
});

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
