// @vitest-environment jsdom
// DOMPurify needs a faithful HTML parser; happy-dom's drops and keeps the wrong elements.
import { describe, expect, it } from 'vitest'
import JSZip from 'jszip'
import {
  appMarkdown, averageRating, canCopy, canPreview, extensionOf, fileLabel, mostLikedIndex, previewKind, previewText,
  webAddress, zipEntries,
} from './communityRules'

const MiB = 1024 * 1024

describe('feed files', () => {
  it.each([
    ['backup.tar.gz', 1000, '.tar.gz', 'unsupported', false, false],
    ['notes.TXT', 2 * MiB, '.txt', 'text', true, true],
    ['notes.TXT', 2 * MiB + 1, '.txt', 'text', true, false],
    ['Logo.PNG', 10, '.png', 'image', true, false],
    ['bundle.zip', 10, '.zip', 'zip', true, false],
    ['.bashrc', 10, '', 'unsupported', false, false],
    ['Makefile', 10, '', 'unsupported', false, false],
  ])('%s of %i bytes: extension %s, %s, previewable %s, copyable %s', (fileName, fileSize, extension, kind, previewable, copyable) => {
    expect(extensionOf(fileName)).toBe(extension)
    expect(previewKind(fileName)).toBe(kind)
    expect(canPreview({ fileName })).toBe(previewable)
    expect(canCopy({ fileName, fileSize })).toBe(copyable)
  })

  it('cuts a text preview after 50,000 characters', () => {
    const text = 'a'.repeat(49_999) + 'bc' + 'd'.repeat(9_999)
    expect(previewText(text)).toBe('a'.repeat(49_999) + 'b\n\n… (kesildi)')
    expect(previewText('kısa')).toBe('kısa')
    expect(previewText('x'.repeat(50_000))).toBe('x'.repeat(50_000))
  })

  it('lists a ZIP with folders first, then by name, with the sizes the archive gives', async () => {
    const zip = new JSZip()
    zip.file('b.txt', 'bbbb')
    zip.folder('a')
    zip.file('a/c.txt', 'cc')
    const bytes = await zip.generateAsync({ type: 'uint8array' })
    expect(await zipEntries(bytes)).toEqual([
      { name: 'a/', size: 0, isFolder: true },
      { name: 'a/c.txt', size: 2, isFolder: false },
      { name: 'b.txt', size: 4, isFolder: false },
    ])
  })

  it('refuses bytes that are no ZIP', async () => {
    await expect(zipEntries(new TextEncoder().encode('not a zip'))).rejects.toThrow()
  })

  it('stars the first comment with the most likes, none when all have 0', () => {
    expect(mostLikedIndex([{ likeCount: 1 }, { likeCount: 3 }, { likeCount: 3 }])).toBe(1)
    expect(mostLikedIndex([{ likeCount: 0 }, { likeCount: 0 }])).toBe(-1)
    expect(mostLikedIndex([])).toBe(-1)
  })
})

describe('app store', () => {
  it.each([
    [[{ rating: 5 }, { rating: 4 }, { rating: null }], 4.5],
    [[{ rating: 5 }, { rating: 4 }, { rating: 4 }], 4.3],
    [[{}, { rating: null }], 0],
    [[], 0],
  ])('averages %j to %s', (comments, average) => {
    expect(averageRating(comments)).toBe(average)
  })

  it.each([
    [{ platform: 'linux', fileType: 'installer' }, 'linux'],
    [{ platform: '', fileType: 'archive' }, 'archive'],
    [{ platform: null, fileType: null }, 'Dosya'],
  ])('labels a file %j as %s', (file, label) => {
    expect(fileLabel(file)).toBe(label)
  })

  it.each([
    ['https://github.com/a/b', 'https://github.com/a/b'],
    ['http://example.com/x', 'http://example.com/x'],
    ['  HTTPS://Example.com  ', 'https://example.com/'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['file:///etc/passwd', null],
    ['trevix://watch/AB12', null],
    ['github.com/a/b', null],
    ['', null],
    [null, null],
  ])('links the repository address %j as %j', (value, link) => {
    expect(webAddress(value)).toBe(link)
  })

  describe('descriptions and changelogs', () => {
    // What the rendered HTML would do once in the page: elements that run code, event-handler
    // attributes and javascript: addresses (the browser trims and ignores case).
    function dangers(html: string): string[] {
      const found: string[] = []
      const body = new DOMParser().parseFromString(html, 'text/html').body
      for (const element of body.querySelectorAll('*')) {
        if (['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED'].includes(element.tagName.toUpperCase())) found.push(element.tagName)
        for (const attribute of element.attributes) {
          if (attribute.name.toLowerCase().startsWith('on')) found.push(attribute.name)
          if (/^\s*javascript:/i.test(attribute.value)) found.push(`${attribute.name}=${attribute.value}`)
        }
      }
      return found
    }

    it('drop a script element, an onclick attribute and a javascript: link', () => {
      const html = appMarkdown(
        '# Uygulama\n\n<script>window.hacked = 1</script>\n\n<p onclick="window.hacked = 2">tıkla</p>\n\n[bağlantı](javascript:window.hacked=3)',
      )
      expect(dangers(html)).toEqual([])
      expect(html).toContain('<h1>Uygulama</h1>')
      expect(html).toContain('tıkla')
      expect(html).toContain('bağlantı')
      expect(html).not.toContain('window.hacked = 1')
    })

    it.each([
      ['an svg with onload', '<svg onload="window.hacked=1"><circle r="3"></circle></svg>'],
      ['an unquoted mixed-case javascript: address', '<div><a href=JaVaScRiPt:window.hacked=1>x</a></div>'],
      ['an unquoted mixed-case javascript: image source', '<div><img src=JAVASCRIPT:alert(1)></div>'],
      ['an uppercase iframe', '<IFRAME SRC="https://evil.example"></IFRAME>'],
      ['an event handler without quotes', '<div><img src=x onerror=window.hacked=1></div>'],
      ['an object and an embed', '<object data="x.swf"></object><embed src="y.swf">'],
    ])('drop %s', (_, markdown) => {
      const html = appMarkdown(markdown)
      expect(dangers(html)).toEqual([])
    })

    it('keep line breaks and render nothing for an empty text', () => {
      expect(appMarkdown('bir\niki')).toContain('<br>')
      expect(appMarkdown('')).toBe('')
      expect(appMarkdown(null)).toBe('')
    })
  })
})
