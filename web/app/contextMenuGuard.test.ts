import { beforeAll, describe, expect, it } from 'vitest'
import { blockBrowserContextMenu } from './contextMenuGuard'

beforeAll(() => blockBrowserContextMenu())

function rightClick(target: Element): boolean {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
  target.dispatchEvent(event)
  return event.defaultPrevented
}

describe('blockBrowserContextMenu', () => {
  it.each([
    ['<input>', 'input', false],
    ['<textarea></textarea>', 'textarea', false],
    ['<div contenteditable="true"><b>x</b></div>', 'b', false],
    ['<div contenteditable="false"><b>x</b></div>', 'b', true],
    ['<p><span>metin</span></p>', 'span', true],
    ['<button>x</button>', 'button', true],
  ])('inside %s the browser menu blocked: %s', (html, selector, blocked) => {
    document.body.innerHTML = html
    expect(rightClick(document.querySelector(selector)!)).toBe(blocked)
  })
})
