import { describe, expect, it } from 'vitest'
import {
  applyPreset, clampPage, connectRequest, defaultPort, emptyConnectForm, escapeHtml, isSessionExpired, pageCount, PRESETS,
  quoteBlock, quotedBody,
} from './mailRules'

describe('connecting', () => {
  it.each([
    ['imap', true, 993],
    ['imap', false, 143],
    ['pop3', true, 995],
    ['pop3', false, 110],
  ] as const)('%s with SSL %s uses port %i', (type, ssl, port) => {
    expect(defaultPort(type, ssl)).toBe(port)
  })

  it('a preset with a separate sender builds the address from the user name and its domain', () => {
    const own = PRESETS.find((p) => p.separateEmail)!
    const form = { ...applyPreset({ ...emptyConnectForm(), type: 'pop3', useSsl: false, email: 'eski@x' }, own), username: 'user1', password: 'p' }
    expect(form).toMatchObject({ type: 'imap', useSsl: true, email: '', host: own.host, smtpPort: own.smtpPort })
    const request = connectRequest(form)
    expect(request).toEqual({
      label: `user1@${own.domain}`,
      body: { type: 0, host: own.host, port: 993, username: 'user1', email: `user1@${own.domain}`, password: 'p', useSsl: true, smtpHost: own.smtpHost, smtpPort: 465 },
    })
    expect(connectRequest({ ...form, domain: '' })).toEqual({ error: 'Gönderen e-posta gerekli' })
  })

  it.each([
    ['a bare user name takes the domain', 'zeynep', '', 'trevix.app', 'zeynep@trevix.app'],
    ['a user name that is an address is used as it is', 'zeynep@trevix.app', '', 'trevix.app', 'zeynep@trevix.app'],
    ['even one in another domain', 'zeynep@ornek.com', '', 'trevix.app', 'zeynep@ornek.com'],
    ['a typed sender address wins', 'zeynep@trevix.app', 'z@ornek.com', 'trevix.app', 'z@ornek.com'],
  ])('the sender address of a preset with a separate sender: %s', (_case, username, email, domain, address) => {
    const own = PRESETS.find((p) => p.separateEmail)!
    const request = connectRequest({ ...applyPreset(emptyConnectForm(), own), domain, username, email, password: 'p' })
    expect(request).toMatchObject({ label: address, body: { username, email: address } })
  })

  it('asks for host, user and password and leaves empty optional fields out', () => {
    const form = { ...emptyConnectForm(), type: 'pop3' as const, host: 'h', username: 'u', password: '', port: 995 }
    expect(connectRequest(form)).toEqual({ error: 'Host, kullanıcı ve parola gerekli' })
    expect(connectRequest({ ...form, password: 'p' })).toEqual({
      label: 'u', body: { type: 1, host: 'h', port: 995, username: 'u', password: 'p', useSsl: true, smtpPort: 587 },
    })
  })
})

describe('quoting', () => {
  const nasty = '<b>"A&B"</b>'
  it('escapes the name, subject and text body and keeps the typed text above the quote', () => {
    const quote = quoteBlock({ uniqueId: '1', from: { name: nasty, email: 'a@x' }, subject: nasty, date: 'dün', textBody: nasty }, 'Önceki mesaj')
    expect(quote).not.toContain('<b>')
    expect(quote).toContain('Kimden: &lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt; &lt;a@x&gt;')
    expect(quote).toContain('Konu: &lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;')
    expect(quote).toContain('Tarih: dün')
    expect(quote).toContain('---------- Önceki mesaj ----------')
    expect(quote).toContain('>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;</pre>')
    const body = quotedBody('merhaba <x>\nikinci', quote)
    expect(body.startsWith('<div>merhaba &lt;x&gt;<br>ikinci</div>')).toBe(true)
    expect(body.endsWith(quote)).toBe(true)
  })

  it('keeps an HTML body as it is inside the quote', () => {
    expect(quoteBlock({ uniqueId: '1', htmlBody: '<p>hi</p>', textBody: 'hi' }, 'İletilen mesaj')).toContain('<p>hi</p></div>')
    expect(escapeHtml('a&<>"')).toBe('a&amp;&lt;&gt;&quot;')
  })
})

describe('paging and expiry', () => {
  it('counts pages of 50 and clamps the asked page', () => {
    expect([0, 50, 51, 120].map(pageCount)).toEqual([1, 1, 2, 3])
    expect([clampPage(0, 120), clampPage(3, 120), clampPage(9, 120)]).toEqual([1, 3, 3])
  })

  it.each([
    ['Oturum bulunamadı', true],
    ['Mail session expired', true],
    ['IMAP giriş başarısız', false],
    [undefined, false],
  ])('%s counts as an expired session: %s', (error, expired) => {
    expect(isSessionExpired(error)).toBe(expired)
  })
})
