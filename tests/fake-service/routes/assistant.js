// The assistant's agent and its stored conversations. The fake has no model: a test loads the
// answers the agent gives, in order (PUT/POST /__control/assistant/answers), and reads back every
// request body the agent got (GET /__control/assistant/requests).
//
// An answer is the agent's JSON ({status, message, resumeToken, preview, options, links, ...});
// `conversationId` is filled in with the request's conversation (a new one when it has none)
// unless the answer names its own. Extra keys for the fake only: `httpStatus` (answer with that
// status and `error`), `delayMs` (wait before answering), `progress` (a tool key pushed to the
// user as AgentProgress over the notification hub before answering). With no answer loaded the
// agent answers {status: "done", message: "Tamam."}.
import { error, json } from '../reply.js';

const DEFAULT_ANSWER = { status: 'done', message: 'Tamam.' };
const FAKE_ONLY = ['httpStatus', 'delayMs', 'progress', 'error'];

function assistantOf(state) {
  state.assistant ??= { answers: [], requests: [], conversations: [], nextId: 1 };
  return state.assistant;
}

function conversationOf(state, user, id) {
  return assistantOf(state).conversations.find((entry) => String(entry.id) === String(id) && entry.userId === user.id) ?? null;
}

function newConversation(state, user, firstMessage) {
  const assistant = assistantOf(state);
  const title = typeof firstMessage === 'string' && firstMessage.trim() ? firstMessage.trim().slice(0, 40) : null;
  const conversation = { id: assistant.nextId++, userId: user.id, title, updatedAt: new Date().toISOString(), messages: [] };
  assistant.conversations.push(conversation);
  return conversation;
}

function remember(conversation, role, content) {
  if (typeof content !== 'string' || !content) return;
  const createdAt = new Date().toISOString();
  conversation.messages.push({ role, content, createdAt });
  conversation.updatedAt = createdAt;
}

// AgentProgress to every notification-hub connection of the user.
function pushProgress(service, user, key) {
  const hub = service.hubs.get('/hubs/notifications');
  for (const connection of hub.describe()) {
    if (service.userOf(connection.accessToken)?.id === user.id) hub.send('AgentProgress', [{ key }], connection.id);
  }
}

async function agent({ state, user, body, service }) {
  const assistant = assistantOf(state);
  const request = body && typeof body === 'object' ? body : {};
  assistant.requests.push({ userId: user.id, body: request });
  const answer = assistant.answers.length ? assistant.answers.shift() : DEFAULT_ANSWER;
  if (answer.progress) pushProgress(service, user, answer.progress);
  if (answer.delayMs) await new Promise((resolve) => setTimeout(resolve, answer.delayMs));
  if (answer.httpStatus) return error(answer.httpStatus, answer.error ?? 'Asistan hatası');

  let conversation = request.conversationId === undefined ? null : conversationOf(state, user, request.conversationId);
  if (request.conversationId !== undefined && !conversation) return error(404, 'Konuşma bulunamadı');
  conversation ??= newConversation(state, user, request.message);
  remember(conversation, 'user', request.message);
  const reply = Object.fromEntries(Object.entries(answer).filter(([key]) => !FAKE_ONLY.includes(key)));
  if (reply.status !== 'continue') remember(conversation, 'assistant', reply.message);
  return json(200, { conversationId: conversation.id, ...reply });
}

function listEntry({ id, title, updatedAt, messages }) {
  return { id, title, updatedAt, messageCount: messages.length };
}

export default [
  { method: 'POST', path: '/api/ai/agent', handle: agent },
  {
    method: 'GET',
    path: '/api/ai/conversations',
    handle: ({ state, user }) =>
      json(
        200,
        assistantOf(state)
          .conversations.filter((entry) => entry.userId === user.id)
          .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt))
          .map(listEntry),
      ),
  },
  {
    method: 'GET',
    path: '/api/ai/conversations/:id',
    handle: ({ state, user, params }) => {
      const conversation = conversationOf(state, user, params.id);
      if (!conversation) return error(404, 'Konuşma bulunamadı');
      return json(200, { ...listEntry(conversation), messages: conversation.messages });
    },
  },
  {
    method: 'PATCH',
    path: '/api/ai/conversations/:id',
    handle: ({ state, user, params, body }) => {
      const conversation = conversationOf(state, user, params.id);
      if (!conversation) return error(404, 'Konuşma bulunamadı');
      if (typeof body?.title !== 'string' || !body.title.trim()) return error(400, 'Başlık gerekli');
      conversation.title = body.title.trim();
      return json(200, listEntry(conversation));
    },
  },
  {
    method: 'DELETE',
    path: '/api/ai/conversations/:id',
    handle: ({ state, user, params }) => {
      const assistant = assistantOf(state);
      const conversation = conversationOf(state, user, params.id);
      if (!conversation) return error(404, 'Konuşma bulunamadı');
      assistant.conversations = assistant.conversations.filter((entry) => entry !== conversation);
      return json(200, { ok: true });
    },
  },
  {
    // Replaces the answers still to come with the body's list.
    method: 'PUT',
    path: '/__control/assistant/answers',
    handle: ({ state, body }) => {
      if (!Array.isArray(body)) return error(400, 'a list of answers is required');
      assistantOf(state).answers = [...body];
      return json(200, { answers: body.length });
    },
  },
  {
    // Adds answers after those still to come.
    method: 'POST',
    path: '/__control/assistant/answers',
    handle: ({ state, body }) => {
      if (!Array.isArray(body)) return error(400, 'a list of answers is required');
      const assistant = assistantOf(state);
      assistant.answers.push(...body);
      return json(200, { answers: assistant.answers.length });
    },
  },
  {
    method: 'GET',
    path: '/__control/assistant/requests',
    handle: ({ state }) => json(200, assistantOf(state).requests),
  },
  {
    // Stored conversations of a user, put by a test: [{id?, title, messages: [{role, content, createdAt}]}].
    method: 'PUT',
    path: '/__control/assistant/conversations/:userId',
    handle: ({ state, params, body }) => {
      if (!Array.isArray(body)) return error(400, 'a list of conversations is required');
      const assistant = assistantOf(state);
      const userId = Number(params.userId);
      assistant.conversations = assistant.conversations.filter((entry) => entry.userId !== userId);
      for (const entry of body) {
        assistant.conversations.push({
          id: entry.id ?? assistant.nextId++,
          userId,
          title: entry.title ?? null,
          updatedAt: entry.updatedAt ?? new Date().toISOString(),
          messages: entry.messages ?? [],
        });
      }
      return json(200, { conversations: body.length });
    },
  },
];
