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
  it('keeps ordinary formatting', () => {
    expect(sanitizeHtml('<p><em>a</em> <code>b</code></p>')).toBe('<p><em>a</em> <code>b</code></p>')
  })
})
