import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { EditorView } from '@codemirror/view'
import SqlEditor from './SqlEditor.vue'

// happy-dom tells of a selection change at once, inside the editor's own update; a browser tells
// of it later, as the editor expects.
const dispatch = document.dispatchEvent.bind(document)
document.dispatchEvent = (event: Event) => (event.type === 'selectionchange' ? (setTimeout(() => dispatch(event)), true) : dispatch(event))

describe('SqlEditor', () => {
  it('keeps the text, the cursor and the focus when the completion data arrive while the user types', async () => {
    const wrapper = mount(SqlEditor, { props: { modelValue: '', schema: {} }, attachTo: document.body })
    const editorOf = () => EditorView.findFromDOM(wrapper.get('.cm-editor').element as HTMLElement)!
    editorOf().focus()
    editorOf().dispatch({ changes: { from: 0, insert: 'SELECT * FROM kis' }, selection: { anchor: 10 } })
    await wrapper.setProps({ schema: { kisi: ['id', 'ad'] } })
    const rebuilt = editorOf()
    expect(rebuilt.state.doc.toString()).toBe('SELECT * FROM kis')
    expect(rebuilt.state.selection.main.head).toBe(10)
    expect(rebuilt.hasFocus).toBe(true)
    expect(wrapper.findAll('.cm-editor')).toHaveLength(1)
    wrapper.unmount()
  })
})
