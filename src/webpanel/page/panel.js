'use strict';
// The hand panel in the browser: it shows what the server sends (the wheel's state, on
// joining and on every change) and sends what is pressed as intents. Text from the wheel goes
// into the page as text only, never as markup. The page is live only while it hears the
// program: the program says something at least every beat, and a page that hears nothing for
// a few beats shows that it no longer knows the wheel, and asks again until it is answered.
(function () {
  // The panel's display flashes at this half-period while the wheel moves.
  var FLASH_HALF_PERIOD_MS = 350;
  // Waits before asking the program again once the page is not live: doubling, up to the last.
  var RETRY_MS = [1000, 2000, 4000, 5000];
  // The server's word that it serves no more (WebSocket close 1008, its reason saying why).
  var REFUSED = 1008;
  // Beats that may be missed before the page says it no longer hears the program; the beat's
  // period comes with every beat, and this one holds until the first.
  var BEATS_MISSED = 3;
  var beatMs = 2000;

  var socket = null;
  var state = null;
  var live = false;
  var flashTimer = null;
  var retryTimer = null;
  var retries = 0;
  var lastHeard = 0;

  function $(id) { return document.getElementById(id); }

  function setText(element, text) {
    if (element.textContent !== text)
      element.textContent = text;
  }

  function socketUrl() {
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/panel/socket';
  }

  function silentLimitMs() { return BEATS_MISSED * beatMs; }

  function send(intent) {
    if (!live || !socket || socket.readyState !== WebSocket.OPEN)
      return;
    $('refusal').hidden = true;
    socket.send(JSON.stringify(intent));
  }

  function flash(on) {
    var display = $('display');
    if (on && !flashTimer) {
      display.classList.remove('dark');
      flashTimer = setInterval(function () { display.classList.toggle('dark'); },
                               FLASH_HALF_PERIOD_MS);
    } else if (!on && flashTimer) {
      clearInterval(flashTimer);
      flashTimer = null;
      display.classList.remove('dark');
    }
  }

  // The display's text stays as the state says while it flashes, so that a screen reader
  // hears it once; only its colour goes dark and light.
  function showDisplay(s) {
    setText($('display'), s.display);
    flash(s.flashing);
  }

  var STEPS = {
    'none': 'opening the port',
    'homing': 'the wheel homes',
    'reading names': 'reading the filter names',
    'reading identity': 'reading the wheel\u2019s identity'
  };

  function progressOf(s) {
    if (s.connecting)
      return 'Connecting: ' + (STEPS[s.step] || s.step) + '\u2026';
    if (s.connectFailure)
      return 'The connect failed: ' + s.connectFailure;
    if (s.moveFailure)
      return 'The move failed: ' + s.moveFailure;
    if (s.panelBusy)
      return 'A box on the panel waits for its user: changes wait until it closes.';
    return s.summary.charAt(0).toUpperCase() + s.summary.slice(1) + '.';
  }

  function showFilters(s) {
    for (var slot = 1; slot <= 5; ++slot) {
      var button = $('filter' + slot);
      var name = s ? s.names[slot - 1] || '' : '';
      setText($('filter' + slot + '-name'), name);
      button.setAttribute('aria-label', 'Filter ' + slot + (name ? ': ' + name : ''));
      if (live && s.connected && !s.moving && s.slot === slot)
        button.setAttribute('aria-current', 'true');
      else
        button.removeAttribute('aria-current');
    }
  }

  function enableKeys(on) {
    var keys = document.querySelectorAll('.keys button, .filters button');
    for (var i = 0; i < keys.length; ++i)
      keys[i].disabled = !on;
  }

  function showLamp(lit) {
    var lamp = $('lamp');
    lamp.classList.toggle('on', lit);
    lamp.setAttribute('aria-label', 'ON/OFF lamp: ' + (lit ? 'lit' : 'dark'));
    $('switch-knob').classList.toggle('off', !lit);
  }

  function showLinkWarning(warning) {
    $('link').hidden = !warning;
    $('maker').classList.toggle('covered', !!warning);
    setText($('link-why'), warning);
  }

  // Any state is news: a refusal shown answered one before it, which has moved on.
  function show(s) {
    state = s;
    live = true;
    retries = 0;
    document.body.classList.remove('not-live');
    $('offline').hidden = true;
    $('refusal').hidden = true;
    enableKeys(true);
    showDisplay(s);
    showLamp(s.connected);
    setText($('connect-caption'), s.connected ? 'DISCONNECT' : 'CONNECT');
    showLinkWarning(s.linkWarning);
    showFilters(s);
    setText($('progress'), progressOf(s));
    var where = s.device ? 'Port ' + s.port + ': ' + s.device : '';
    if (s.identity && s.identity !== '?')
      where += (where ? ', ' : '') + 'wheel ' + s.identity;
    setText($('where'), where);
    serverSays('Live: the panel shows the wheel as it is.');
  }

  // Nothing the page last heard is known to hold: no filter is shown as in place, the lamp is
  // out, no key can be pressed, and the page says why, in words, until it hears the program.
  function showNotLive(why) {
    live = false;
    document.body.classList.add('not-live');
    flash(false);
    setText($('display'), '');
    showLamp(false);
    showLinkWarning('');
    showFilters(state);
    enableKeys(false);
    $('refusal').hidden = true;
    setText($('progress'), 'The wheel\u2019s state is not known while the panel is not live.');
    setText($('where'), '');
    setText($('offline-why'), why);
    $('offline').hidden = false;
    serverSays(why);
  }

  var KEYS = { connect: 'CONNECT', disconnect: 'DISCONNECT', home: 'HOME', next: 'NEXT',
               back: 'BACK', 'goto': 'the filter' };

  function refused(message) {
    var what = message.intent ? (KEYS[message.intent] || message.intent) + ' refused: '
                              : 'Refused: ';
    var line = $('refusal');
    setText(line, what + message.reason);
    line.hidden = false;
  }

  function serverSays(text) { setText($('server'), text); }

  function heard(message) {
    lastHeard = Date.now();
    if (message.type === 'state')
      show(message);
    else if (message.type === 'refused')
      refused(message);
    else if (message.type === 'beat' && message.every > 0)
      beatMs = message.every;
  }

  // The socket is given up: its events are no longer the page's.
  function dropSocket() {
    if (!socket)
      return;
    var old = socket;
    socket = null;
    old.onopen = old.onmessage = old.onclose = old.onerror = null;
    try { old.close(); } catch (e) { /* already closing */ }
  }

  function askAgain(why, wait) {
    dropSocket();
    if (retryTimer)
      clearTimeout(retryTimer);
    ++retries;
    showNotLive(why + ' Asking again in ' + Math.round(wait / 1000) + ' s.');
    retryTimer = setTimeout(function () {
      retryTimer = null;
      open();
      if (!live)
        showNotLive(why + ' Asking the program again\u2026');
    }, wait);
  }

  function nextWait() { return RETRY_MS[Math.min(retries, RETRY_MS.length - 1)]; }

  function open() {
    lastHeard = Date.now();
    socket = new WebSocket(socketUrl());
    socket.onmessage = function (event) {
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      heard(message);
    };
    socket.onclose = function (event) {
      var refusedHere = event.code === REFUSED;
      var why = event.reason || 'The connection to the program is lost: it may have ended, or ' +
                                'the network to it is down.';
      askAgain(why, refusedHere ? RETRY_MS[RETRY_MS.length - 1] : nextWait());
    };
  }

  // A program that has stopped, or a network that has gone, closes nothing: only its silence
  // tells. Asking again when the socket did not open in time either.
  function watch() {
    if (!socket || Date.now() - lastHeard <= silentLimitMs())
      return;
    var seconds = Math.round((Date.now() - lastHeard) / 1000);
    askAgain((live ? 'The program serving the panel has not been heard for ' + seconds + ' s: ' +
              'it may have stopped, or the network to it is down.'
                   : 'The program serving the panel does not answer.'),
             nextWait());
  }

  function wire() {
    $('connect').addEventListener('click', function () {
      send({ intent: state && state.connected ? 'disconnect' : 'connect' });
    });
    $('home').addEventListener('click', function () { send({ intent: 'home' }); });
    $('back').addEventListener('click', function () { send({ intent: 'back' }); });
    $('next').addEventListener('click', function () { send({ intent: 'next' }); });
    for (var slot = 1; slot <= 5; ++slot)
      $('filter' + slot).addEventListener('click', function (event) {
        send({ intent: 'goto', slot: Number(event.currentTarget.dataset.slot) });
      });
  }

  // A page left for another keeps no place of the panel's while it waits in the browser's
  // history, and asks again when it is shown from there.
  function leave() {
    if (retryTimer) {
      clearTimeout(retryTimer);
      retryTimer = null;
    }
    dropSocket();
  }

  function back(event) {
    if (!event.persisted)
      return;
    retries = 0;
    showNotLive('Asking the program again…');
    open();
  }

  wire();
  window.addEventListener('pagehide', leave);
  window.addEventListener('pageshow', back);
  open();
  setInterval(watch, 500);
})();
