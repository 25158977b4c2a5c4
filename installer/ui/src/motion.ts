// The page's endless motions (the left panel's gradient, glow and watermark,
// the drifting blobs and dots, the button's shimmer) are written as CSS
// keyframes, but the page does not let the web view play them frame by
// frame: a web view that paints in software (no graphics card, a remote or
// virtual display) repaints the window for every frame of each of them, and
// an installer left waiting on its form kept a core busy. Each repaint costs
// the same whatever moved, so the page moves them itself, all in the same
// step: the slow drifts once a second, the shimmer a few times a second while
// it sweeps across the button (it stands still the rest of its cycle), all
// from the clock they would have played on, and nothing while the window is
// hidden or minimised. The short entrances and the progress bar's stripes,
// which run while something happens, play as CSS plays them.

interface Steps {
  // Milliseconds between two steps while the motion moves.
  every: number;
  // The part of each cycle in which it moves (it holds still outside it).
  moving?: [number, number];
}

// The drifts' step, which they all take together.
const kDriftStepMs = 1000;
const kClockedMotions: Record<string, Steps> = {
  "gradient-shift": { every: kDriftStepMs },
  "glow-breathe": { every: kDriftStepMs },
  "watermark-scroll": { every: kDriftStepMs },
  "blob-drift": { every: kDriftStepMs },
  "dot-drift": { every: kDriftStepMs },
  shimmer: { every: 200, moving: [0, 0.3] },
};
const kTickMs = 100;

interface Clocked {
  origin: number;
  shown: number;
}

function stepsOf(animation: Animation): Steps | undefined {
  return animation instanceof CSSAnimation ? kClockedMotions[animation.animationName] : undefined;
}

// Where a motion stands at local time t: which cycle, and how far into it,
// with the delay counted as CSS counts it.
function phase(animation: Animation, t: number): { cycle: number; share: number } {
  const timing = animation.effect?.getComputedTiming();
  const duration = Number(timing?.duration ?? 0);
  if (!(duration > 0)) return { cycle: 0, share: 0 };
  const local = (t - Number(timing?.delay ?? 0)) / duration;
  const cycle = Math.floor(local);
  return { cycle, share: local - cycle };
}

// Starts the clock; the function it answers stops it.
export function runMotionClock(): () => void {
  const clocked = new WeakMap<Animation, Clocked>();
  let lastDriftStep = -Infinity;
  const tick = () => {
    const now = Number(document.timeline.currentTime ?? 0);
    // The drifts step together, so that a second costs one repaint.
    const driftStep = now - lastDriftStep >= kDriftStepMs;
    if (driftStep) lastDriftStep = now;
    for (const animation of document.getAnimations()) {
      const steps = stepsOf(animation);
      if (!steps) continue;
      let state = clocked.get(animation);
      if (!state) {
        state = { origin: animation.startTime === null ? now : Number(animation.startTime), shown: -Infinity };
        clocked.set(animation, state);
        animation.pause();
      }
      if (document.hidden) continue;
      const t = now - state.origin;
      let due = steps.every === kDriftStepMs ? driftStep : t - state.shown >= steps.every;
      if (steps.moving) {
        // At rest it is drawn once, where it rests, until it moves again.
        const resting = (at: number) => {
          const { share } = phase(animation, at);
          return share < steps.moving![0] || share > steps.moving![1];
        };
        if (resting(t)) {
          due = !(resting(state.shown) && phase(animation, state.shown).cycle === phase(animation, t).cycle);
        }
      }
      if (!due) continue;
      animation.currentTime = t;
      state.shown = t;
    }
  };
  tick();
  const timer = window.setInterval(tick, kTickMs);
  // A screen that comes in brings motions of its own (its button's shimmer):
  // they are taken over at their first frame.
  document.addEventListener("animationstart", tick);
  return () => {
    window.clearInterval(timer);
    document.removeEventListener("animationstart", tick);
  };
}
