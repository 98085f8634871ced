// A fake voice server on UDP, tied to the fake service's rooms and voice credentials: it answers
// HELLO with HELLO_REPLY, a JOIN with the right password with ROOM_STATE (a wrong one with
// silence), PING with PONG, and keeps the room's users in the service's room list. Tests make it
// send AUDIO as another user, send SERVER_ERROR, or shut down, through the service's control
// endpoints (routes/voicechat.js) or directly.
import { createSocket } from 'node:dgram';
import { findRoom, roomUser, voiceOf } from './voice-rooms.js';

export const HELLO = 0x01;
export const HELLO_REPLY = 0x02;
export const JOIN = 0x03;
export const LEAVE = 0x04;
export const AUDIO = 0x05;
export const ROOM_STATE = 0x0a;
export const PING = 0x0b;
export const PONG = 0x0c;
export const SERVER_ERROR = 0xff;

const STATUS_OK = 0;
const STATUS_BAD_KEY = 1;
const STATUS_BAD_SECRET = 2;
// μ-law byte of a loud sample: well above any voice threshold.
const LOUD = 0x10;
const FRAME_SAMPLES = 960;
const RECEIVED_LIMIT = 500;

/** `width` bytes: the text's UTF-8 bytes cut or padded with zeros. */
export function pad(text, width) {
  const out = Buffer.alloc(width);
  Buffer.from(text, 'utf8').copy(out, 0, 0, width);
  return out;
}

function fixedText(bytes) {
  return bytes.toString('utf8').replace(/\0+$/, '');
}

function zeroTerminated(buffer, start) {
  const end = buffer.indexOf(0, start);
  return end < 0 ? null : { text: buffer.toString('utf8', start, end), next: end + 1 };
}

export class FakeVoiceServer {
  constructor(service, { host = '127.0.0.1', port = 0 } = {}) {
    this.service = service;
    this.host = host;
    this.port = port;
    // "address:port" → {userId, displayName, roomId}
    this.clients = new Map();
    this.received = [];
    this.audioFrames = 0;
    this.timers = new Set();
    this.closed = false;
  }

  async start() {
    this.socket = createSocket('udp4');
    this.socket.on('message', (message, peer) => this.#receive(message, peer));
    await new Promise((resolve, reject) => {
      this.socket.once('error', reject);
      this.socket.bind(this.port, this.host, () => {
        this.socket.off('error', reject);
        resolve();
      });
    });
    this.port = this.socket.address().port;
    this.service.voiceServer = this;
    return this;
  }

  /** What the server has seen: the datagrams (AUDIO only counted) and the clients. */
  report() {
    return { port: this.port, received: this.received, audioFrames: this.audioFrames, clients: [...this.clients.values()] };
  }

  #log(entry) {
    this.received.push(entry);
    if (this.received.length > RECEIVED_LIMIT) this.received.shift();
  }

  #send(bytes, peer) {
    if (!this.closed) this.socket.send(bytes, peer.port, peer.address);
  }

  #receive(message, peer) {
    const key = `${peer.address}:${peer.port}`;
    switch (message[0]) {
      case HELLO:
        return this.#hello(message, peer, key);
      case JOIN:
        return this.#join(message, peer, key);
      case LEAVE:
        this.#log({ type: 'LEAVE' });
        return this.#leave(key);
      case AUDIO:
        this.audioFrames += 1;
        return undefined;
      case PING:
        if (message.length < 9) return undefined;
        this.#log({ type: 'PING' });
        return this.#send(Buffer.concat([Buffer.from([PONG]), message.subarray(1, 9)]), peer);
      default:
        this.#log({ type: message[0] ?? null });
        return undefined;
    }
  }

  #hello(message, peer, key) {
    if (message.length < 99) return;
    const apiKey = fixedText(message.subarray(1, 33));
    const apiSecret = fixedText(message.subarray(33, 97));
    const user = zeroTerminated(message, 97);
    const name = user && zeroTerminated(message, user.next);
    if (!name) return;
    this.#log({ type: 'HELLO', userId: user.text, displayName: name.text });
    const expected = voiceOf(this.service).credentials[user.text];
    let status = STATUS_OK;
    if (!expected || expected.apiKey !== apiKey) status = STATUS_BAD_KEY;
    else if (expected.apiSecret !== apiSecret) status = STATUS_BAD_SECRET;
    if (status === STATUS_OK) {
      this.#leave(key);
      this.clients.set(key, { userId: user.text, displayName: name.text, roomId: null, peer });
      this.#send(Buffer.concat([Buffer.from([HELLO_REPLY, STATUS_OK]), pad(`session-${user.text}`, 32)]), peer);
    } else {
      this.#send(Buffer.from([HELLO_REPLY, status]), peer);
    }
  }

  #join(message, peer, key) {
    if (message.length < 102) return;
    const roomId = fixedText(message.subarray(1, 65));
    const maxUsers = message.readUInt16BE(66);
    const password = fixedText(message.subarray(70, 102));
    this.#log({ type: 'JOIN', roomId, maxUsers, password });
    const client = this.clients.get(key);
    if (!client) return;
    let room = findRoom(this.service, roomId);
    if (!room) {
      room = { roomId, password: password || null, maxUsers, users: [] };
      voiceOf(this.service).rooms.push(room);
    }
    const isMember = room.users.some((user) => user.userId === client.userId);
    if ((room.password && room.password !== password) || (!isMember && room.users.length >= room.maxUsers)) return;
    if (client.roomId !== roomId) this.#leave(key);
    client.roomId = roomId;
    if (!isMember) room.users.push(roomUser(this.service, client.userId, client.displayName));
    this.#roomState(room);
  }

  #leave(key) {
    const client = this.clients.get(key);
    if (!client?.roomId) return;
    const room = findRoom(this.service, client.roomId);
    client.roomId = null;
    if (!room) return;
    room.users = room.users.filter((user) => user.userId !== client.userId);
    this.#roomState(room);
  }

  // ROOM_STATE to everybody in the room.
  #roomState(room) {
    const bytes = Buffer.alloc(71);
    bytes[0] = ROOM_STATE;
    pad(room.roomId, 64).copy(bytes, 1);
    bytes.writeUInt16BE(room.users.length, 66);
    bytes.writeUInt16BE(room.maxUsers, 68);
    for (const client of this.clients.values()) if (client.roomId === room.roomId) this.#send(bytes, client.peer);
  }

  #inRoom(roomId) {
    return [...this.clients.values()].filter((client) => client.roomId !== null && (roomId === undefined || client.roomId === roomId));
  }

  /** AUDIO as `userId`, `frames` of them `intervalMs` apart, to the room's other clients. */
  sendAudio(userId, { roomId, frames = 1, intervalMs = 20 } = {}) {
    const id = Buffer.from(userId, 'utf8').subarray(0, 255);
    const bytes = Buffer.concat([Buffer.from([AUDIO, 0, 0, id.length]), id, Buffer.alloc(FRAME_SAMPLES, LOUD)]);
    let left = frames;
    const sendOne = () => {
      for (const client of this.#inRoom(roomId)) if (client.userId !== userId) this.#send(bytes, client.peer);
      left -= 1;
      if (left > 0) {
        const timer = setTimeout(() => {
          this.timers.delete(timer);
          sendOne();
        }, intervalMs);
        this.timers.add(timer);
      }
    };
    sendOne();
  }

  sendError(message) {
    const bytes = Buffer.concat([Buffer.from([SERVER_ERROR]), Buffer.from(message, 'utf8')]);
    for (const client of this.clients.values()) this.#send(bytes, client.peer);
  }

  /** Stops answering: the port closes, so clients' next datagrams are refused. */
  async close() {
    if (this.closed) return;
    this.closed = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    await new Promise((resolve) => this.socket.close(resolve));
  }
}

/** Starts a fake voice server for `service` (port 0 picks a free one). */
export function startFakeVoiceServer(service, options) {
  return new FakeVoiceServer(service, options).start();
}
