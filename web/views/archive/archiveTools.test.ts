import { describe, expect, it } from 'vitest'
import { addItems, createdText, extractedText, fileName, folderOf, saveDialogFor } from './archiveTools'

describe('archive page rules', () => {
  it('names files and folders by either separator', () => {
    expect(fileName('/home/u/yedek.zip')).toBe('yedek.zip')
    expect(fileName('C:\\x\\a.rar')).toBe('a.rar')
    expect(fileName('/home/u/')).toBe('/home/u/')
    expect(folderOf('/home/u/arsiv.zip')).toBe('/home/u')
  })

  it('says where the files went, with the count only when the command gave one', () => {
    expect(extractedText(12, '/home/u/x')).toBe('12 öğe çıkarıldı: /home/u/x')
    expect(extractedText(0, '/home/u/x')).toBe('Çıkarıldı: /home/u/x')
    expect(createdText('/home/u/arsiv.zip')).toBe('Arşiv oluşturuldu: /home/u/arsiv.zip')
  })

  it('proposes arsiv.tar.gz filtered to gz for TAR.GZ', () => {
    expect(saveDialogFor('tar.gz')).toEqual({
      title: 'Arşivi kaydet',
      defaultPath: 'arsiv.tar.gz',
      filters: [{ name: 'TAR.GZ', extensions: ['gz'] }],
    })
    expect(saveDialogFor('zip').filters).toEqual([{ name: 'ZIP', extensions: ['zip'] }])
  })

  it('keeps one item per path', () => {
    expect(addItems(['/a'], ['/b', '/a', '/b', '/c'])).toEqual(['/a', '/b', '/c'])
  })
})
