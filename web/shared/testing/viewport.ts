// Resizes happy-dom's window (tests only).
interface HappyDomWindow {
  happyDOM: { setViewport(viewport: { width: number; height: number }): void }
}

export function setViewport(width: number, height: number) {
  ;(window as unknown as HappyDomWindow).happyDOM.setViewport({ width, height })
}
