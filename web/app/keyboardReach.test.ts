// Every action the pointer reaches, the keyboard reaches too: a click handler sits on a button (or
// a link with an address), never on a bare icon, a span or a link without one, which take no
// focus and no Enter.
import { describe, expect, it } from 'vitest'
import { NodeTypes, parse, type ElementNode, type TemplateChildNode, type RootNode } from '@vue/compiler-dom'

const sources = import.meta.glob<string>(['/**/*.vue'], { query: '?raw', import: 'default', eager: true })

type Node = RootNode | TemplateChildNode

function* elements(node: Node): Generator<ElementNode> {
  if (node.type === NodeTypes.ELEMENT) yield node
  if ('children' in node && Array.isArray(node.children)) for (const child of node.children) yield* elements(child as TemplateChildNode)
  if (node.type === NodeTypes.IF) for (const branch of node.branches) for (const child of branch.children) yield* elements(child)
  if (node.type === NodeTypes.FOR) for (const child of node.children) yield* elements(child)
}

const attribute = (el: ElementNode, name: string) =>
  el.props.some((p) => (p.type === NodeTypes.ATTRIBUTE && p.name === name) || (p.type === NodeTypes.DIRECTIVE && p.name === 'bind' && p.arg?.type === NodeTypes.SIMPLE_EXPRESSION && p.arg.content === name))

const handles = (el: ElementNode, events: string[]) =>
  el.props.some((p) => p.type === NodeTypes.DIRECTIVE && p.name === 'on' && p.exp && p.arg?.type === NodeTypes.SIMPLE_EXPRESSION && events.includes(p.arg.content))

function problems(file: string, source: string): string[] {
  const match = /<template>([\s\S]*)<\/template>/.exec(source)
  if (!match) return []
  const template = match[1]
  const offset = source.slice(0, match.index).split('\n').length - 1
  const found: string[] = []
  for (const el of elements(parse(template))) {
    const where = `${file}:${el.loc.start.line + offset}`
    const clickOnly = ['i', 'span'].includes(el.tag) || (el.tag === 'a' && !attribute(el, 'href'))
    if (clickOnly && handles(el, ['click', 'dblclick']) && !attribute(el, 'role')) found.push(`${where} <${el.tag}> with a click handler`)
  }
  return found
}

describe('what the pointer reaches', () => {
  it('the keyboard reaches too', () => {
    expect(Object.entries(sources).flatMap(([file, source]) => problems(file.replace(/^\/web/, ''), source))).toEqual([])
  })

  it.each([
    ['an icon with a click', '<template><i class="pi pi-trash" @click="drop" /></template>', 1],
    ['a link without an address', '<template><a @click="out">Çıkış yap</a></template>', 1],
    ['a link with an address', '<template><a href="#" @click.prevent="go">Kaldır</a></template>', 0],
    ['an icon button', '<template><button title="Sil" @click="drop"><i class="pi pi-trash" /></button></template>', 0],
    ['an icon with a role of its own', '<template><i role="button" tabindex="0" @click="drop" @keydown.enter="drop" /></template>', 0],
  ])('finds %s', (_, source, count) => {
    expect(problems('/x.vue', source)).toHaveLength(count)
  })
})
