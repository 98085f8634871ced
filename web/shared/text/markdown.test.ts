// @vitest-environment jsdom
// DOMPurify needs a faithful HTML parser; happy-dom's drops and keeps the wrong elements.
import { describe, expect, it } from 'vitest'
import { renderMarkdown, sanitizeHtml } from './markdown'

describe('renderMarkdown', () => {
  it('renders GitHub-flavoured Markdown', () => {
    const html = renderMarkdown('# Sürüm 0.2\n\n- **hızlı** arama\n- ~~eski~~')
    expect(html).toContain('<h1>Sürüm 0.2</h1>')
    expect(html).toContain('<strong>hızlı</strong>')
    expect(html).toContain('<del>eski</del>')
  })

  it('turns single line breaks into <br> only when asked', () => {
    expect(renderMarkdown('a\nb')).not.toContain('<br>')
    expect(renderMarkdown('a\nb', { breaks: true })).toContain('<br>')
  })

  it.each([
    ['a script', '<script>alert(1)</script>x', /<script/i],
    ['an iframe', '<iframe src="https://evil.example"></iframe>', /<iframe/i],
    ['an object and embed', '<object data="x"></object><embed src="y">', /<object|<embed/i],
    ['a style sheet', '<style>body{display:none}</style>', /<style/i],
    ['an event handler', '<img src="x" onerror="alert(1)">', /onerror/i],
    ['a javascript: link', '[tıkla](javascript:alert(1))', /javascript:/i],
    ['a javascript: image', '<img src="javascript:alert(1)">', /javascript:/i],
    ['a form', '<form action="https://evil.example"><button>x</button></form>', /<form/i],
  ])('removes %s', (_, markdown, forbidden) => {
    expect(renderMarkdown(markdown)).not.toMatch(forbidden)
  })

  it('keeps checklist ticks as disabled check boxes, and no other input', () => {
    expect(renderMarkdown('- [x] süt\n- [ ] ekmek')).toBe(
      '<ul>\n<li><input type="checkbox" disabled="" checked=""> süt</li>\n<li><input type="checkbox" disabled=""> ekmek</li>\n</ul>\n',
    )
    // Written by hand: still only a disabled box, stripped of everything but whether it is ticked.
    expect(sanitizeHtml('<input type="CheckBox" checked id="x" name="n" form="f" onclick="x()" style="position:fixed" value="v">')).toBe(
      '<input type="checkbox" disabled="" checked="">',
    )
    expect(sanitizeHtml('a<input type="text" value="Parola"><input><input type="submit">b')).toBe('ab')
  })

  it('opens links apart from the page', () => {
    expect(renderMarkdown('[site](https://example.com)')).toBe(
      '<p><a href="https://example.com" target="_blank" rel="noopener noreferrer">site</a></p>\n',
    )
  })

  it('renders nothing for an empty text', () => {
    expect(renderMarkdown('')).toBe('')
    expect(renderMarkdown(null)).toBe('')
  })
})

describe('sanitizeHtml', () => {
  it('keeps ordinary formatting and the code block language', () => {
    expect(sanitizeHtml('<p><em>a</em> <code>b</code></p>')).toBe('<p><em>a</em> <code>b</code></p>')
    expect(renderMarkdown('```js\nx\n```')).toContain('<code class="language-js">')
  })

  // HTML that cannot run anything but can still take over the window's layout or the page's names.
  it.each([
    [
      'a link laid over the whole window',
      '<a href="https://evil.example" style="position:fixed;inset:0;z-index:99999;opacity:0">x</a>',
      /style=/i,
    ],
    ['a class of the frame (fixed over the viewport)', '<a class="app-fs-el" href="https://evil.example">x</a>', /class=/i],
    ['a password field', '<input type="password" placeholder="Parola">', /<input/i],
    ['a button, select and text area', '<button>Giriş</button><select><option>a</option></select><textarea></textarea>', /<button|<select|<option|<textarea/i],
    ['an element named like the IPC object', '<img id="__ORVANE_IPC__" src="https://x.example/a.png">', /__ORVANE_IPC__|id=/i],
    ['a named element', '<img name="cookie" src="https://x.example/a.png">', /name=/i],
    ['a data: link', '<a href="data:text/html,<b>x</b>">x</a>', /href=/i],
    ['a relative link into the page', '<a href="/home">x</a>', /href=/i],
    ['a file: link', '<a href="file:///etc/passwd">x</a>', /href=/i],
    [
      'an open dialog with a link over the side rail and the window centre',
      '<dialog open><a href="https://evil.example"><img src="https://x.example/a.png" width="2000" height="2000"></a></dialog>',
      /<dialog|\sopen/i,
    ],
    ['a details block shown open', '<details open><summary>a</summary>b</details>', /\sopen/i],
  ])('removes %s', (_, html, forbidden) => {
    expect(sanitizeHtml(html)).not.toMatch(forbidden)
  })

  it.each(['https://example.com/a', 'http://example.com', 'mailto:ali@example.com'])('keeps the link %s', (href) => {
    expect(sanitizeHtml(`<a href="${href}">x</a>`)).toContain(`href="${href}"`)
  })
})
