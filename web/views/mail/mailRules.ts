// The mail view's rules that need no page: presets and ports, the connect request, the quote
// block of a reply or forward and the body sent with it, the reading frame's document, paging,
// list dates and the expired-session test.
import type { ConnectBody, MailDetail } from './mailApi'

export const PAGE_SIZE = 50
export const FLASH_MS = 3000
export const SESSION_EXPIRED = 'Oturum süresi doldu, tekrar bağlan'

export type MailType = 'imap' | 'pop3'

export interface MailConnectForm {
  type: MailType
  host: string
  port: number
  username: string
  email: string
  password: string
  useSsl: boolean
  smtpHost: string
  smtpPort: number
  separateEmail: boolean
  domain: string
}

export function emptyConnectForm(): MailConnectForm {
  return {
    type: 'imap', host: '', port: 993, username: '', email: '', password: '', useSsl: true,
    smtpHost: '', smtpPort: 587, separateEmail: false, domain: '',
  }
}

export function defaultPort(type: MailType, useSsl: boolean): number {
  if (type === 'pop3') return useSsl ? 995 : 110
  return useSsl ? 993 : 143
}

export interface MailPreset {
  name: string
  host: string
  port: number
  smtpHost: string
  smtpPort: number
  separateEmail: boolean
  domain: string
}

// The maker's own mail service: one in-house host for IMAP and SMTP and two mail domains, all
// deployment values.
const env = import.meta.env as Record<string, string | undefined>
const OWN_HOST = env.VITE_MAIL_HOST || 'mail.trevix.app'
const OWN_DOMAINS = (env.VITE_MAIL_DOMAINS || 'trevix.app,trevix.dev').split(',').map((d) => d.trim()).filter(Boolean)
const OWN_NAMES = (env.VITE_MAIL_NAMES || 'Trevix Mail,Trevix Dev Mail').split(',').map((n) => n.trim())

export const PRESETS: readonly MailPreset[] = [
  ...OWN_DOMAINS.slice(0, 2).map((domain, i) => ({
    name: OWN_NAMES[i] || domain, host: OWN_HOST, port: 993, smtpHost: OWN_HOST, smtpPort: 465, separateEmail: true, domain,
  })),
  { name: 'Gmail', host: 'imap.gmail.com', port: 993, smtpHost: 'smtp.gmail.com', smtpPort: 587, separateEmail: false, domain: '' },
  { name: 'Outlook', host: 'outlook.office365.com', port: 993, smtpHost: 'smtp.office365.com', smtpPort: 587, separateEmail: false, domain: '' },
  { name: 'Yahoo', host: 'imap.mail.yahoo.com', port: 993, smtpHost: 'smtp.mail.yahoo.com', smtpPort: 587, separateEmail: false, domain: '' },
  { name: 'iCloud', host: 'imap.mail.me.com', port: 993, smtpHost: 'smtp.mail.me.com', smtpPort: 587, separateEmail: false, domain: '' },
  { name: 'Yandex', host: 'imap.yandex.com', port: 993, smtpHost: 'smtp.yandex.com', smtpPort: 587, separateEmail: false, domain: '' },
]

/** The form after choosing `preset`: its servers, IMAP over SSL, and no sender address yet. */
export function applyPreset(form: MailConnectForm, preset: MailPreset): MailConnectForm {
  return {
    ...form, type: 'imap', useSsl: true, host: preset.host, port: preset.port, smtpHost: preset.smtpHost,
    smtpPort: preset.smtpPort, separateEmail: preset.separateEmail, domain: preset.domain, email: '',
  }
}

export type ConnectRequest = { body: ConnectBody; label: string } | { error: string }

/** What to post for `form`, and the session's label; or the error to flash. */
export function connectRequest(form: MailConnectForm): ConnectRequest {
  const host = form.host.trim()
  const username = form.username.trim()
  if (!host || !username || !form.password) return { error: 'Host, kullanıcı ve parola gerekli' }
  let email = form.email.trim()
  if (form.separateEmail) {
    // A user name that is already an address is the address; only a bare name takes the domain.
    if (!email && form.domain) email = username.includes('@') ? username : `${username}@${form.domain}`
    if (!email.includes('@')) return { error: 'Gönderen e-posta gerekli' }
  }
  const smtpHost = form.smtpHost.trim()
  const body: ConnectBody = {
    type: form.type === 'pop3' ? 1 : 0,
    host,
    port: Number(form.port),
    username,
    ...(email ? { email } : {}),
    password: form.password,
    useSsl: form.useSsl,
    ...(smtpHost ? { smtpHost } : {}),
    smtpPort: Number(form.smtpPort),
  }
  return { body, label: email || username }
}

/** Whether a failure means the mail session on the service is gone. */
export function isSessionExpired(error: string | undefined | null): boolean {
  return Boolean(error) && /Oturum|session/.test(error!)
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE))
}

export function clampPage(page: number, total: number): number {
  return Math.min(Math.max(1, Math.floor(page) || 1), pageCount(total))
}

function validDate(value: string | null | undefined): Date | null {
  if (!value) return null
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? null : date
}

/** A date in the Turkish local form, else the text as it came. */
export function fullDate(value: string | null | undefined): string {
  const date = validDate(value)
  return date ? date.toLocaleString('tr-TR') : (value ?? '')
}

/** The list's date: the time within a day, the weekday within a week, else day and month. */
export function listDate(value: string | null | undefined, now = Date.now()): string {
  const date = validDate(value)
  if (!date) return ''
  const age = now - date.getTime()
  if (age < 86_400_000) return date.toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' })
  if (age < 7 * 86_400_000) return date.toLocaleDateString('tr-TR', { weekday: 'short' })
  return date.toLocaleDateString('tr-TR', { day: '2-digit', month: 'short' })
}

/** The block quoting `message` under a reply or forward; `label` names which. */
export function quoteBlock(message: MailDetail, label: string): string {
  const from = message.from ?? {}
  const header = [
    `---------- ${label} ----------`,
    `Kimden: ${escapeHtml(from.name ?? '')} &lt;${escapeHtml(from.email ?? '')}&gt;`,
    `Konu: ${escapeHtml(message.subject ?? '')}`,
    `Tarih: ${escapeHtml(fullDate(message.date))}`,
  ]
  const body = message.htmlBody
    ? message.htmlBody
    : message.textBody
      ? `<pre style="white-space:pre-wrap;font-family:inherit">${escapeHtml(message.textBody)}</pre>`
      : ''
  return (
    '<br><div style="border-left:2px solid #ccc;padding-left:12px;margin-top:8px">' +
    `<div style="font-size:12px;color:#666">${header[0]}<br>${header.slice(1).join('<br>')}</div>` +
    `${body}</div>`
  )
}

/** The HTML body sent with a quote: the typed text, escaped, above the quote. */
export function quotedBody(typed: string, quoted: string): string {
  return `<div>${escapeHtml(typed).replace(/\r?\n/g, '<br>')}</div>${quoted}`
}

const FRAME_STYLE = [
  'html,body{margin:0}',
  'body{padding:18px;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;',
  'font-size:14px;line-height:1.55;color:#E6E8EC;background:#161922;word-wrap:break-word}',
  'img,table{max-width:100%}img{height:auto}',
  'a{color:#2DD4BF}',
  'pre{white-space:pre-wrap}',
  'blockquote{margin:0 0 0 4px;padding-left:12px;border-left:3px solid #2A2F3C;color:#9AA1AD}',
  '::selection{background:#2DD4BF;color:#0F1115}',
].join('')

/**
 * The reading frame's document around a message's HTML body: UTF-8, links to a new window (the
 * shell hands those to the system browser) and the dark style. The frame that shows it runs no
 * script and has no origin of its own.
 */
export function frameDocument(htmlBody: string): string {
  return `<!doctype html><html><head><meta charset="utf-8"><base target="_blank"><style>${FRAME_STYLE}</style></head><body>${htmlBody}</body></html>`
}

/** The compose title for a subject. */
export function composeTitle(subject: string): string {
  if (subject.startsWith('Fwd:')) return 'Yönlendir'
  if (subject.startsWith('Re:')) return 'Yanıtla'
  return 'Yeni Mesaj'
}
