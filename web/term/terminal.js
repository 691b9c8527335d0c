// The RS232 terminal's browser side: calls the script pages in term/ one at a time (the server
// runs one script at a time and answers a second one with a "busy" page), shows received bytes
// as text and hex, echoes what went out, follows a device that goes away and comes back, keeps
// the user's choices in this browser, and keeps the port indicator apart from the message about
// the last action.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const kRetries = 25;       // tries for one request while another script holds the server
  const kRetryMs = 120;
  const kPollMs = 400;
  const kLongestQuery = 2000;  // longer parameters are posted: servers limit a request line
  const kPaneLines = 10000;     // lines kept in each pane at least: minutes of a fast stream
  const kPaneChars = 4000000;   // and at most this many characters, for lines without an end
  const kRecordChars = 64000000; // a recording held in memory until Stop stops here
  const kHistoryLimit = 50;  // sent lines remembered for Up and Down
  const kStoreKey = 'orvelle.terminal';  // localStorage: the choices and the sent lines
  const kRemembered = ['baud', 'data', 'parity', 'stop', 'flow', 'eol', 'hex', 'stamps',
                       'autopoll'];
  const kClosedHint = 'Port is closed \u2014 press Open';
  const kGone = 'Device gone \u2014 waiting for it to come back';
  // Requests are built on the origin, so a page opened as http://user:pass@host/ still works:
  // a browser refuses a request whose address carries a user name and password.
  const kPageBase = location.origin + location.pathname;
  let queue = Promise.resolve();
  let polling = false;
  let current = null;  // the open port as the user wrote it, with its settings; null: closed
  let waiting = null;  // the port whose device went away and is waited for; null: none
  const decoder = new TextDecoder('utf-8');

  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

  // ---- the user's choices, kept in this browser

  function loadStore() {
    try {
      return JSON.parse(localStorage.getItem(kStoreKey)) || {};
    } catch (e) {
      return {};
    }
  }
  const store = loadStore();
  store.history = Array.isArray(store.history) ? store.history.slice(-kHistoryLimit) : [];

  function saveStore() {
    for (const id of kRemembered) {
      const field = $(id);
      store[id] = field.type === 'checkbox' ? field.checked : field.value;
    }
    store.port = portName();
    try {
      localStorage.setItem(kStoreKey, JSON.stringify(store));
    } catch (e) {
      // Private windows may refuse storage; the page works without it.
    }
  }

  function restoreChoices() {
    for (const id of kRemembered) {
      if (!(id in store)) continue;
      const field = $(id);
      if (field.type === 'checkbox') {
        field.checked = Boolean(store[id]);
      } else if (field.tagName !== 'SELECT' ||
                 Array.from(field.options).some((o) => o.value === String(store[id]))) {
        field.value = String(store[id]);
      }
    }
  }

  // ---- requests

  // One script page request; resolves to its first line split into a word and the rest, plus
  // the remaining lines.
  async function callNow(page, params) {
    const url = new URL('term/' + page, kPageBase);
    const form = new URLSearchParams(params);
    // A long text goes as a form: request lines have a length limit.
    const post = form.toString().length > kLongestQuery;
    if (!post) url.search = form.toString();
    for (let attempt = 0; attempt < kRetries; attempt++) {
      const options = post ? { method: 'POST', body: form, cache: 'no-store' } : { cache: 'no-store' };
      const response = await fetch(url.href, options);
      const body = await response.text();
      if (body.includes('Another script is running')) { await sleep(kRetryMs); continue; }
      const lines = body.split('\r\n');
      const first = lines[0] || '';
      const blank = first.indexOf(' ');
      return { word: blank < 0 ? first : first.slice(0, blank),
               rest: blank < 0 ? '' : first.slice(blank + 1), lines: lines.slice(1) };
    }
    return { word: 'ERR', rest: 'the server stayed busy with another script', lines: [] };
  }

  // Requests go out one after another, never two at once.
  function call(page, params) {
    const result = queue.then(() => callNow(page, params || {}));
    queue = result.catch(() => {});
    return result;
  }

  // ---- the indicator and the message line

  // "8 None 1" as the usual short form "8N1".
  function frame(data, parity, stop) {
    return data + parity.charAt(0).toUpperCase() + stop;
  }

  function showState() {
    const indicator = $('indicator');
    if (current) {
      indicator.className = 'open';
      indicator.textContent = 'Connected: ' + current.port + ' \u2014 ' + current.baud + ' ' +
        frame(current.data, current.parity, current.stop) + ', flow ' + current.flow;
    } else if (waiting) {
      indicator.className = 'waiting';
      indicator.textContent = kGone;
    } else {
      indicator.className = 'closed';
      indicator.textContent = 'Closed \u2014 choose a port and press Open';
    }
    for (const id of ['send', 'flush']) {
      $(id).disabled = !current;
      $(id).title = current ? '' : waiting ? kGone : kClosedHint;
    }
    $('close').disabled = !current && !waiting;
    $('close').title = current || waiting ? '' : kClosedHint;
  }

  // The message about the last action; a success replaces an old failure, and `text` is only
  // ever set as text.
  function say(text, kind) {
    const message = $('message');
    message.textContent = text || '';
    message.className = kind || '';
  }

  // ---- the panes

  // A pane keeps whole pieces (one span each) and counts their lines and characters, so the
  // oldest go first without measuring the whole pane.
  function makePane(id) {
    return { node: $(id), sizes: [], first: 0, lines: 0, chars: 0, atLineStart: true };
  }
  const panes = { text: makePane('rx-text'), hex: makePane('rx-hex') };
  let scrollPending = false;

  function countLines(text) {
    let count = 0;
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count++;
    return count;
  }

  function trimPane(pane) {
    while (pane.first < pane.sizes.length && pane.node.firstChild) {
      const [lines, chars] = pane.sizes[pane.first];
      if (pane.lines - lines < kPaneLines && pane.chars <= kPaneChars) break;
      pane.node.removeChild(pane.node.firstChild);
      pane.lines -= lines;
      pane.chars -= chars;
      pane.first++;
    }
    if (pane.first > 4096) {  // drop the counted-out entries now and then, not on every piece
      pane.sizes = pane.sizes.slice(pane.first);
      pane.first = 0;
    }
  }

  function clearPane(pane) {
    pane.node.textContent = '';
    Object.assign(pane, { sizes: [], first: 0, lines: 0, chars: 0, atLineStart: true });
  }

  // Scrolled once a frame, not once a piece: a fast stream brings many pieces a frame.
  function scrollLater() {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      if ($('pause').checked) return;
      for (const pane of Object.values(panes)) pane.node.scrollTop = pane.node.scrollHeight;
    });
  }

  function add(pane, text, kind) {
    if (text === '') return;
    const span = document.createElement('span');
    if (kind) span.className = kind;
    span.textContent = text;
    pane.node.appendChild(span);
    const lines = countLines(text);
    pane.sizes.push([lines, text.length]);
    pane.lines += lines;
    pane.chars += text.length;
    pane.atLineStart = text.endsWith('\n');
    trimPane(pane);
    if (pane === panes.text) recordText(text);
    scrollLater();
  }

  function stamp(when) {
    const at = when || new Date();
    const two = (n) => String(n).padStart(2, '0');
    return '[' + two(at.getHours()) + ':' + two(at.getMinutes()) + ':' + two(at.getSeconds()) +
      '.' + String(at.getMilliseconds()).padStart(3, '0') + '] ';
  }

  // Control bytes made visible as <01> (every font has these characters, few have the control
  // pictures): line ends stay line ends and a tab stays a tab; C1 controls and DEL alike.
  function readable(text) {
    return text.replace(/[\x00-\x08\x0B-\x1F\x7F-\x9F]/g,
      (c) => '<' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0') + '>');
  }

  // CR LF, CR and LF all end a line; a CR at the end of one piece and an LF at the start of the
  // next are one line end.
  let rxEndedWithCr = false;
  function lineEnds(text) {
    let out = text;
    if (rxEndedWithCr && out.startsWith('\n')) out = out.slice(1);
    rxEndedWithCr = out.endsWith('\r');
    return out.replace(/\r\n?/g, '\n');
  }

  // Text for the text pane, with a time in front of each line when timestamps are on.
  function addText(text, kind, when) {
    const pane = panes.text;
    if (!$('stamps').checked) { add(pane, text, kind); return; }
    for (const piece of text.split(/(?<=\n)/)) {
      add(pane, (pane.atLineStart ? stamp(when) : '') + piece, kind);
    }
  }

  const pairsOf = (bytes) =>
    Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

  function showReceived(bytes, when) {
    if (bytes.length === 0) return;
    add(panes.hex, pairsOf(bytes) + ' ');
    addText(readable(lineEnds(decoder.decode(bytes, { stream: true }))), '', when);
  }

  // What went out, exactly: each of its lines behind "> " in the text pane, its bytes behind
  // "> " on a line of their own in the hex pane.
  function showSent(bytes, when) {
    const text = new TextDecoder('utf-8').decode(bytes).replace(/\r\n?/g, '\n');
    const lines = text.split('\n');
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    const shown = lines.map((line) => '> ' + readable(line) + '\n').join('');
    addText((panes.text.atLineStart ? '' : '\n') + shown, 'tx', when);
    add(panes.hex, (panes.hex.atLineStart ? '' : '\n') + '> ' + pairsOf(bytes) + '\n', 'tx');
  }

  function bytesOfHex(hex) {
    const out = new Uint8Array(hex.length >> 1);
    for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(2 * i, 2), 16);
    return out;
  }

  // ---- recording what the text pane shows, as it arrives

  let recording = null;  // { writer, pending } with a file, { chunks, chars } in memory; or null

  function recordText(text) {
    if (!recording) return;
    if (recording.writer) {
      recording.pending = recording.pending.then(() => recording.writer.write(text));
    } else if (recording.chars + text.length <= kRecordChars) {
      recording.chunks.push(text);
      recording.chars += text.length;
    }
  }

  function fileName() {
    return 'orvelle-terminal-' + new Date().toISOString().replace(/[:.]/g, '-') + '.txt';
  }

  function download(parts, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob(parts, { type: 'text/plain' }));
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }

  // Where the browser lets a page write a file it chose, every piece goes there as it arrives;
  // elsewhere the pieces are held and saved at Stop.
  async function startRecording() {
    if (window.showSaveFilePicker) {
      try {
        const file = await window.showSaveFilePicker({ suggestedName: fileName() });
        recording = { writer: await file.createWritable(), pending: Promise.resolve(),
                      name: file.name };
        say('Recording to ' + file.name + ' as it arrives; press Stop recording to finish.', 'ok');
      } catch (e) {
        if (e && e.name === 'AbortError') return;  // the user chose no file
      }
    }
    if (!recording) {
      recording = { chunks: [], chars: 0, name: fileName() };
      say('Recording everything that arrives; Stop recording saves it as ' + recording.name + '.',
          'ok');
    }
    $('record').textContent = 'Stop recording';
  }

  async function stopRecording() {
    const done = recording;
    recording = null;
    $('record').textContent = 'Record';
    if (done.writer) {
      await done.pending;
      await done.writer.close();
    } else {
      download(done.chunks, done.name);
    }
    say('Recording saved as ' + done.name + '.', 'ok');
  }

  // ---- the port

  function portName() {
    return $('port').value || $('custom').value.trim();
  }

  // The server's port list (/.orvelle/ports), or null when it does not answer.
  async function fetchPorts() {
    try {
      const response = await fetch(new URL('/.orvelle/ports', location.origin).href,
                                   { cache: 'no-store' });
      return response.ok ? await response.json() : null;
    } catch (e) {
      return null;
    }
  }

  // "Maker Product — /dev/serial/by-id/... (ttyUSB0)", or just the path.
  function portLabel(p) {
    const maker = [p.manufacturer, p.product].filter((t) => t).join(' ');
    const name = p.stable_names.length ? p.stable_names[0] + ' (' + p.name + ')' : p.path;
    return (maker ? maker + ' \u2014 ' : '') + name + (p.open ? ' [open]' : '');
  }

  // Replaces the script's list with the server's, stable names first; the demo device (selected
  // by the page) and "other:" stay. Without an answer the script's list stays as it is.
  async function listPorts() {
    const list = await fetchPorts();
    if (!list || !Array.isArray(list.ports)) return;
    const select = $('port');
    const chosen = select.value;
    for (const option of Array.from(select.options)) {
      if (!option.defaultSelected && option.value !== '') option.remove();
    }
    const other = Array.from(select.options).find((option) => option.value === '');
    const stable = (p) => (p.stable_names.length > 0 ? 1 : 0);
    const ports = list.ports.slice().sort((a, b) => stable(b) - stable(a));
    for (const p of ports) {
      const option = document.createElement('option');
      option.value = p.stable_names.length ? p.stable_names[0] : p.path;
      option.textContent = portLabel(p);
      if (p.reason) option.title = p.reason;
      select.insertBefore(option, other || null);
    }
    if (chosen === '' || Array.from(select.options).some((o) => o.value === chosen)) {
      select.value = chosen;
    }
  }

  const sameName = (a, b) => a.toUpperCase() === b.toUpperCase();

  // Shows `port` as chosen: its entry in the list when it has one (case aside, since the
  // server may name open ports upper-cased), else the "other" field.
  function choosePort(port) {
    const same = Array.from($('port').options)
      .find((o) => o.value !== '' && sameName(o.value, port));
    if (same) {
      $('port').value = same.value;
      return same.value;
    }
    $('port').value = '';
    $('custom').value = port;
    return port;
  }

  // Why the server could not open `port`: its last failure when that was this port, else what
  // the list says of it.
  async function whyNotOpened(port) {
    const list = await fetchPorts();
    if (!list) return '';
    const failure = list.last_open_failure;
    if (failure && sameName(failure.port, port)) return failure.reason;
    const named = (p) => [p.path].concat(p.stable_names).some((n) => sameName(n, port));
    const found = (list.ports || []).find(named);
    return found ? found.reason : '';
  }

  function chosenSettings(port) {
    return { port: port, baud: $('baud').value, data: $('data').value,
             parity: $('parity').value, stop: $('stop').value, flow: $('flow').value };
  }

  async function openPort() {
    const port = portName();
    if (!port) { say('Choose a port, or type one under "Other port".', 'fail'); return; }
    saveStore();
    const wanted = chosenSettings(port);
    const before = current;
    const r = await call('open.ovs', wanted);
    if (r.word === 'OK') {
      current = wanted;
      waiting = null;
      store.opened = port;
      saveStore();
      showState();
      say('Opened ' + port + '.', 'ok');
      return;
    }
    // A failed open of another port has closed the one that was open: open it again.
    const why = await whyNotOpened(port);
    let text = 'Not opened: ' + port + ': ' + r.rest + (why ? ' \u2014 ' + why : '') + '.';
    current = null;
    if (before) {
      const again = await call('open.ovs', before);
      if (again.word === 'OK') {
        current = before;
        text += ' Still connected to ' + before.port + '.';
      } else {
        text += ' ' + before.port + ' was closed by this attempt and could not be opened again.';
      }
    }
    showState();
    say(text, 'fail');
  }

  async function closePort() {
    const r = await call('close.ovs');
    const was = current || waiting;
    current = null;
    waiting = null;
    showState();
    if (r.word === 'OK') {
      say(was ? 'Closed ' + was.port + '.' : 'Closed.', 'ok');
    } else {
      say('Close failed: ' + r.rest, 'fail');
    }
  }

  // Hex as people write it: pieces between blanks or commas, each an optional 0x and pairs of
  // digits, so "504E", "0x50 0x4E", "50,4E" and "50 4E" are the same two bytes. Gives the
  // bytes, or the first bad piece with its place.
  function parseHex(text) {
    const pieces = text.split(/[\s,]+/).filter((piece) => piece !== '');
    const bytes = [];
    for (let i = 0; i < pieces.length; i++) {
      const digits = pieces[i].replace(/^0x/i, '');
      if (!/^(?:[0-9A-Fa-f]{2})+$/.test(digits)) {
        return { bad: { piece: pieces[i], place: i + 1, count: pieces.length } };
      }
      for (let at = 0; at < digits.length; at += 2) bytes.push(parseInt(digits.substr(at, 2), 16));
    }
    return { bytes: new Uint8Array(bytes) };
  }

  const kLineEnds = { none: '', cr: '\r', lf: '\n', crlf: '\r\n' };

  // What a send puts on the line: the bytes typed in hex, or the text and the line end.
  function outgoing(text, hex) {
    if (hex) return parseHex(text);
    return { bytes: new TextEncoder().encode(text + (kLineEnds[$('eol').value] || '')) };
  }

  let historyAt = -1;  // place in the history while Up and Down walk it; -1: not walking

  function remember(text) {
    if (text === '' || store.history[store.history.length - 1] === text) return;
    store.history.push(text);
    store.history = store.history.slice(-kHistoryLimit);
  }

  async function send() {
    if (!current) { say(waiting ? kGone : kClosedHint, 'fail'); return; }
    const text = $('text').value;
    const hex = $('hex').checked;
    const out = outgoing(text, hex);
    if (out.bad) {
      const bad = out.bad;
      say('Not sent: "' + bad.piece + '" (piece ' + bad.place + ' of ' + bad.count +
          ') is not hex bytes; write them as 4F 4B, 4F4B, 0x4F 0x4B or 4F,4B.', 'fail');
      return;
    }
    if (hex && out.bytes.length === 0) {
      say('Nothing to send: type hex bytes such as 4F 4B.');
      return;
    }
    const params = hex ? { text: pairsOf(out.bytes), eol: 'none', hex: '1' }
                       : { text: text, eol: $('eol').value, hex: '0' };
    const r = await call('send.ovs', params);
    if (r.word !== 'OK') {
      const closed = /error sending data/.test(r.rest);
      if (closed) { current = null; showState(); }
      say(closed ? kClosedHint : 'Send failed: ' + r.rest, 'fail');
      return;
    }
    // With the stream up the echo comes from it, as the server recorded the bytes.
    if (!streaming) showSent(out.bytes);
    remember(text);
    historyAt = -1;
    saveStore();
    say('');
    $('text').select();
    await poll();
  }

  function walkHistory(event) {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    const list = store.history;
    if (list.length === 0) return;
    event.preventDefault();
    if (event.key === 'ArrowUp') {
      historyAt = historyAt < 0 ? list.length - 1 : Math.max(0, historyAt - 1);
    } else if (historyAt >= 0) {
      historyAt = historyAt + 1 < list.length ? historyAt + 1 : -1;
    }
    $('text').value = historyAt < 0 ? '' : list[historyAt];
  }

  // Hex sends exactly the bytes typed: the line end is for text only.
  function showLineEndUse() {
    const hex = $('hex').checked;
    $('eol').disabled = hex;
    $('eol').title = hex ? 'Hex sends exactly the bytes typed, without a line end' : '';
  }

  async function flushBuffer() {
    const r = await call('flush.ovs');
    if (r.word !== 'OK') { say('Flush failed: ' + r.rest, 'fail'); return; }
    const count = r.rest === '?' ? 'the bytes' : r.rest + (r.rest === '1' ? ' byte' : ' bytes');
    say('Flushed: ' + count + ' waiting in the receive buffer thrown away (the view is kept).', 'ok');
  }

  // ---- copy and save of what the view shows

  async function copyLog() {
    const text = $('rx-text').textContent;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      // Pages served over plain HTTP from another machine have no clipboard API.
      const range = document.createRange();
      range.selectNodeContents($('rx-text'));
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      if (!document.execCommand('copy')) { say('Copy: press Ctrl+C to copy the selection.'); return; }
      selection.removeAllRanges();
    }
    say('Copied ' + text.length + ' characters.', 'ok');
  }

  function saveLog() {
    const name = fileName();
    download([$('rx-text').textContent], name);
    say('Saved the view (its last ' + panes.text.lines + ' lines) as ' + name + '.', 'ok');
  }

  // ---- the device going away and coming back, as the server reports it

  // The adopted state of the port from the server's own view of it (is_open's text).
  function adoptOpenText(text) {
    const words = text.trim().split(' ');
    if (words.length === 0 || words[0] === '') return null;
    const [name, baud, data, parity, stop, flow] = words.length >= 6
      ? [words.slice(0, words.length - 5).join(' ')].concat(words.slice(-5)) : [words[0]];
    const written = store.opened && sameName(store.opened, name) ? store.opened : name;
    return { port: written, baud: baud || '', data: data || '', parity: parity || '',
             stop: stop || '', flow: flow || '' };
  }

  async function refreshState() {
    const r = await call('status.ovs');
    if (r.word === 'OK') {
      current = adoptOpenText(r.rest);
      if (current) choosePort(current.port);
    } else if (r.word === 'CLOSED') {
      current = null;
    }
    showState();
  }

  // The server's notes of the port: "Serial port PATH: device gone; ...", "... device back,
  // reopened ...", "open PATH" and "close". Replayed notes after a reload end in the state of now.
  function portNote(text, when) {
    // A note from before this page was loaded changes the state but says nothing.
    const tell = (message, kind) => { if (when >= loadedAt) say(message, kind); };
    const gone = /^Serial port (.*): device gone; waiting for it to come back$/.exec(text);
    if (gone) {
      if (!waiting) waiting = current || { port: gone[1] };
      current = null;
      showState();
      tell(waiting.port + ' went away. The server opens it again with the same settings when it' +
           ' comes back; Close stops waiting.', 'fail');
    } else if (/^Serial port .*: device back, reopened with the same settings$/.test(text)) {
      const back = waiting;
      waiting = null;
      if (back && back.baud) current = back;
      showState();
      if (back) tell('Device back: ' + back.port + ' reopened with the same settings.', 'ok');
      if (!current) refreshState();
    } else if (text === 'close' || text.startsWith('open ')) {
      // The reopen of a device that came back may be noted before the log line says so.
      if (!waiting) return;
      waiting = null;
      if (text === 'close') showState();
      else refreshState();
    }
  }

  // ---- receiving

  // What arrives is shown from the live stream; while it is down the terminal polls instead.
  // With the stream up a poll now and then empties the buffer that scripts read (its bytes are
  // on the page already) and notices a port that closed.
  const kStreamPollMs = 5000;  // with the stream up: how often the port is looked at
  let streaming = false;
  let lastPoll = 0;
  const loadedAt = new Date(Date.now() - 1000);  // a second of leeway for the clocks

  function onRecord(kind, record) {
    const when = record.t ? new Date(record.t) : new Date();
    if (kind === 'rx') showReceived(bytesOfHex(record.hex), when);
    else if (kind === 'tx') showSent(bytesOfHex(record.hex), when);
    else if (kind === 'ev') portNote(record.text, when);
  }

  async function poll() {
    const shown = !streaming;
    if (!shown && Date.now() - lastPoll < kStreamPollMs) return;
    if (polling) return;
    polling = true;
    lastPoll = Date.now();
    try {
      const r = await call('poll.ovs');
      if (r.word === 'CLOSED') {
        // A device that went away is told by the stream; this only says that it is closed.
        if (current && !waiting) say('The port was closed.', 'fail');
        current = null;
        showState();
      } else if (!shown) {
        // The stream has shown these bytes already.
      } else if (r.word === 'UNREADABLE') {
        addText('\n[received text with ")" cannot be read by a script: discarded]\n', '');
      } else if (r.word === 'OK' && Number(r.rest) > 0) {
        const pairs = (r.lines[0] || '').trim();
        showReceived(new Uint8Array(pairs === '' ? [] : pairs.split(/\s+/)
          .map((pair) => parseInt(pair, 16))));
      }
    } finally {
      polling = false;
    }
  }

  // Coming into the Send field selects what it holds, so typing replaces the last command; after
  // a click from elsewhere the button's release would otherwise put the caret where it was.
  let clickedInto = false;
  function keepSelection(event) {
    if (clickedInto) event.preventDefault();
    clickedInto = false;
  }

  // ---- start

  restoreChoices();
  const shownOpen = $('open-port');
  if (shownOpen) {
    current = adoptOpenText(shownOpen.textContent);
    if (current) {
      current.port = choosePort(current.port);
      for (const id of ['baud', 'data', 'parity', 'stop', 'flow']) {
        const value = current[id];
        if (value && Array.from($(id).options).some((o) => o.value === value)) $(id).value = value;
      }
    }
  }
  if (!current && store.port) {
    // The demo device the page selected wins over a remembered port that is not in the list.
    const listed = Array.from($('port').options).some((o) => o.value === store.port);
    if (listed) $('port').value = store.port;
  }
  showState();
  showLineEndUse();

  window.orvelleLive(['rx', 'tx', 'ev'], onRecord, (state) => { streaming = state === 'live'; });
  $('open').addEventListener('click', openPort);
  $('close').addEventListener('click', closePort);
  $('sender').addEventListener('submit', send);
  $('text').addEventListener('keydown', walkHistory);
  $('text').addEventListener('mousedown', () => {
    clickedInto = document.activeElement !== $('text');
  });
  $('text').addEventListener('focus', () => $('text').select());
  $('text').addEventListener('mouseup', keepSelection);
  $('hex').addEventListener('change', showLineEndUse);
  $('poll').addEventListener('click', poll);
  $('flush').addEventListener('click', flushBuffer);
  $('clear').addEventListener('click', () => {
    clearPane(panes.text);
    clearPane(panes.hex);
    say('');
  });
  $('copy').addEventListener('click', copyLog);
  $('save').addEventListener('click', saveLog);
  $('record').addEventListener('click', () => (recording ? stopRecording() : startRecording()));
  $('port').addEventListener('change', () => { if (!$('port').value) $('custom').focus(); });
  // Typing a port means that port, whatever the list shows.
  $('custom').addEventListener('input', () => { $('port').value = ''; });
  for (const id of kRemembered) $(id).addEventListener('change', saveStore);
  setInterval(() => { if (current && $('autopoll').checked) poll(); }, kPollMs);
  listPorts().then(() => { if (current) choosePort(current.port); });
})();
