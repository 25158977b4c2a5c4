// The left panel's still layers (the dot grid, the shade and the grain) are
// written in the style sheet as gradients and a noise filter, which the web
// view works out again at every repaint of the panel, and the panel repaints
// whole at each step of its gradient. Here they are drawn once, in their
// order, into one canvas the size of the panel, which a repaint only copies;
// the panel then hides the three layers of the style sheet. Until the canvas
// is drawn, or when it cannot be, the style sheet's layers show.

const kDotGrid = 28; // px between two dots
const kDotRadius = 1.5;
const kDotAlpha = 0.07;
const kGrainAlpha = 0.055;
const kGrainTile = 200; // px, the size of the noise picture
// The primary colour, hsl(24 85% 44%), as the shade's end.
const kShadeColour = "24, 85%, 44%";
const kShadeAlpha = 0.6;

// The picture a style sheet's background names, or null.
function backgroundPicture(element: Element): string | null {
  const found = /^url\("(.*)"\)$/.exec(getComputedStyle(element).backgroundImage);
  return found ? found[1]! : null;
}

function loadPicture(source: string): Promise<HTMLImageElement> {
  return new Promise((loaded, failed) => {
    const picture = new Image();
    picture.onload = () => loaded(picture);
    picture.onerror = () => failed(new Error("the grain picture did not load"));
    picture.src = source;
  });
}

// The grain tile at device resolution. The noise picture is drawn at full
// strength into a tile of its own first: drawn straight into the panel's
// canvas with a lowered alpha, the web view leaves it out.
function grainTile(picture: HTMLImageElement, scale: number): HTMLCanvasElement | null {
  const tile = document.createElement("canvas");
  tile.width = tile.height = Math.round(kGrainTile * scale);
  const context = tile.getContext("2d");
  if (!context) return null;
  context.drawImage(picture, 0, 0, tile.width, tile.height);
  return tile;
}

function draw(canvas: HTMLCanvasElement, width: number, height: number, scale: number, grain: HTMLCanvasElement): boolean {
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext("2d");
  if (!context) return false;
  context.setTransform(scale, 0, 0, scale, 0, 0);

  // The dots, each at the middle of its cell of the grid.
  context.beginPath();
  for (let y = kDotGrid / 2; y < height + kDotGrid; y += kDotGrid) {
    for (let x = kDotGrid / 2; x < width + kDotGrid; x += kDotGrid) {
      context.moveTo(x + kDotRadius, y);
      context.arc(x, y, kDotRadius, 0, 2 * Math.PI);
    }
  }
  context.fillStyle = `rgba(255, 255, 255, ${kDotAlpha})`;
  context.fill();

  // The shade: clear down to the middle, then to the primary colour.
  const shade = context.createLinearGradient(0, 0, 0, height);
  shade.addColorStop(0.5, `hsla(${kShadeColour}, 0)`);
  shade.addColorStop(1, `hsla(${kShadeColour}, ${kShadeAlpha})`);
  context.fillStyle = shade;
  context.fillRect(0, 0, width, height);

  // The grain, tiled from the panel's corner.
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.globalAlpha = kGrainAlpha;
  for (let y = 0; y < canvas.height; y += grain.height) {
    for (let x = 0; x < canvas.width; x += grain.width) context.drawImage(grain, x, y);
  }
  context.globalAlpha = 1;
  return true;
}

// Draws the panel's still layers into the canvas, again whenever the panel
// changes size, and marks the panel with `drawnClass` while the canvas shows
// them. The function it answers stops following the panel.
export function drawStillLayers(panel: HTMLElement, canvas: HTMLCanvasElement, grainLayer: Element, drawnClass: string): () => void {
  let stopped = false;
  let observer: ResizeObserver | undefined;
  const source = backgroundPicture(grainLayer);
  if (!source || typeof ResizeObserver === "undefined") return () => {};
  loadPicture(source).then(
    (picture) => {
      if (stopped) return;
      let tile: HTMLCanvasElement | null = null;
      let tileScale = 0;
      const redraw = () => {
        const scale = window.devicePixelRatio || 1;
        if (!tile || tileScale !== scale) {
          tile = grainTile(picture, scale);
          tileScale = scale;
        }
        const drawn = tile !== null && draw(canvas, panel.clientWidth, panel.clientHeight, scale, tile);
        panel.classList.toggle(drawnClass, drawn);
      };
      observer = new ResizeObserver(redraw);
      observer.observe(panel);
    },
    () => {},
  );
  return () => {
    stopped = true;
    observer?.disconnect();
  };
}
