// A button drawn as a bare icon must still say what it does to a screen reader and to the
// keyboard's focus: every icon-only button of the window carries an aria-label.
import { describe, expect, it } from 'vitest'
import { parse } from 'vue/compiler-sfc'

const sources = import.meta.glob<string>(['/web/views/**/*.vue', '/web/app/**/*.vue', '/web/shared/**/*.vue'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

// The template nodes the check reads (the compiler's node kinds).
const ELEMENT = 1
const TEXT = 2
const INTERPOLATION = 5
const ATTRIBUTE = 6
const DIRECTIVE = 7

interface Prop {
  type: number
  name: string
  value?: { content: string }
  arg?: { content: string }
}
interface Node {
  type: number
  tag?: string
  content?: string
  props?: Prop[]
  children?: Node[]
  loc: { start: { line: number } }
}

const BUTTONS = new Set(['button', 'WriteButton'])
const ICONS = new Set(['i', 'svg'])

/** The attribute `name`, written plainly or bound (":name"); bound values count as present. */
function hasAttribute(node: Node, name: string): boolean {
  return (node.props ?? []).some((prop) =>
    prop.type === ATTRIBUTE ? prop.name === name && (prop.value?.content ?? '').trim() !== '' : prop.type === DIRECTIVE && prop.name === 'bind' && prop.arg?.content === name,
  )
}

/** Whether the content gives the button a name: text, a described image, or anything the check
 *  cannot see into (a component, a slot), which it leaves alone. */
function namesIt(node: Node): boolean {
  if (node.type === TEXT) return (node.content ?? '').trim() !== ''
  if (node.type === INTERPOLATION) return true
  if (node.type !== ELEMENT) return false
  const tag = node.tag ?? ''
  if (ICONS.has(tag)) return false
  if (tag === 'img') return hasAttribute(node, 'alt')
  if (/[A-Z-]/.test(tag) || tag === 'slot' || tag === 'component') return true
  return (node.children ?? []).some(namesIt)
}

function unnamedButtons(node: Node, file: string, found: string[]) {
  if (node.type === ELEMENT && BUTTONS.has(node.tag ?? '')) {
    const named = hasAttribute(node, 'aria-label') || hasAttribute(node, 'aria-labelledby') || (node.children ?? []).some(namesIt)
    if (!named) found.push(`${file}:${node.loc.start.line}`)
  }
  for (const child of node.children ?? []) unnamedButtons(child, file, found)
}

describe('icon-only buttons', () => {
  it('all carry an accessible name', () => {
    const found: string[] = []
    for (const [file, source] of Object.entries(sources)) {
      const template = parse(source, { filename: file }).descriptor.template
      if (template?.ast) unnamedButtons(template.ast as unknown as Node, file, found)
    }
    expect(Object.keys(sources)).toContain('/web/views/mail/MailView.vue')
    expect(found).toEqual([])
  })
})
