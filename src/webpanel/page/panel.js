'use strict';
// The hand panel in the browser: it shows what the server sends (the wheel's state, on
// joining and on every change) and sends what is pressed as intents. Text from the wheel goes
// into the page as text only, never as markup.
(function () {
  // The panel's display flashes at this half-period while the wheel moves.
  var FLASH_HALF_PERIOD_MS = 350;
  // Waits before asking the server again after the socket closed: doubling, up to the last.
  var RETRY_MS = [1000, 2000, 4000, 8000, 10000];
  // The server's word that it serves no more (WebSocket close 1008, its reason saying why).
  var REFUSED = 1008;

  var socket = null;
  var state = null;
  var flashTimer = null;
  var retries = 0;

  function $(id) { return document.getElementById(id); }

  function setText(element, text) {
    if (element.textContent !== text)
      element.textContent = text;
  }

  function socketUrl() {
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/panel/socket';
  }

  function send(intent) {
    if (!socket || socket.readyState !== WebSocket.OPEN)
      return;
    $('refusal').hidden = true;
    socket.send(JSON.stringify(intent));
  }

  // The display's text stays as the state says while it flashes, so that a screen reader
  // hears it once; only its colour goes dark and light.
  function showDisplay(s) {
    var display = $('display');
    setText(display, s.display);
    if (s.flashing && !flashTimer) {
      display.classList.remove('dark');
      flashTimer = setInterval(function () { display.classList.toggle('dark'); },
                               FLASH_HALF_PERIOD_MS);
    } else if (!s.flashing && flashTimer) {
      clearInterval(flashTimer);
      flashTimer = null;
      display.classList.remove('dark');
    }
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
      var name = s.names[slot - 1] || '';
      setText(button, name ? slot + ' ' + name : String(slot));
      button.setAttribute('aria-label', 'Filter ' + slot + (name ? ': ' + name : ''));
      if (s.connected && !s.moving && s.slot === slot)
        button.setAttribute('aria-current', 'true');
      else
        button.removeAttribute('aria-current');
    }
  }

  function show(s) {
    state = s;
    showDisplay(s);
    var lamp = $('lamp');
    lamp.classList.toggle('on', s.connected);
    lamp.setAttribute('aria-label', 'ON/OFF lamp: ' + (s.connected ? 'lit' : 'dark'));
    $('switch-knob').classList.toggle('off', !s.connected);
    setText($('connect-caption'), s.connected ? 'DISCONNECT' : 'CONNECT');
    var warning = s.linkWarning;
    $('link').hidden = !warning;
    $('maker').classList.toggle('covered', !!warning);
    setText($('link-why'), warning);
    showFilters(s);
    setText($('progress'), progressOf(s));
    var where = s.device ? 'Port ' + s.port + ': ' + s.device : '';
    if (s.identity && s.identity !== '?')
      where += (where ? ', ' : '') + 'wheel ' + s.identity;
    setText($('where'), where);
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

  function open() {
    socket = new WebSocket(socketUrl());
    socket.onopen = function () {
      retries = 0;
      serverSays('Live: the panel shows the wheel as it is.');
    };
    socket.onmessage = function (event) {
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message.type === 'state')
        show(message);
      else if (message.type === 'refused')
        refused(message);
    };
    socket.onclose = function (event) {
      socket = null;
      var wait = event.code === REFUSED ? RETRY_MS[RETRY_MS.length - 1]
                                                : RETRY_MS[Math.min(retries, RETRY_MS.length - 1)];
      ++retries;
      var why = event.reason ? event.reason + ' ' : 'The connection to the server is lost. ';
      serverSays(why + 'Trying again in ' + Math.round(wait / 1000) + ' s.');
      setTimeout(open, wait);
    };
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

  wire();
  open();
})();
