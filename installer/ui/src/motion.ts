// The page's endless motions (the left panel's gradient, glow and watermark,
// the drifting blobs and dots, the button's shimmer) are written as CSS
// keyframes, but the page does not let the web view play them frame by
// frame: a web view that paints in software (no graphics card, a remote or
// virtual display) repaints for every frame of each of them, and an
// installer left waiting on its form kept a core busy. What a step costs is
// mostly its repaint and the few display refreshes the web view runs after
// any change, so the page moves them itself, from the clock they would have
// played on, in as few steps as the eye allows:
//
// - the page sleeps until the next step is due (no polling);
// - steps that fall close together are taken together, so that they cost
//   one repaint;
// - the drifts step every 2 s, the slowest of them (the blobs and dots of
//   the right panel, a few pixels a second) every 4 s;
// - the shimmer steps a few times a second, but only while it crosses the
//   button (before and after, it lies outside the button, which clips it);
// - nothing moves while the window is hidden or minimised.
//
// The short entrances and the progress bar's stripes, which run while
// something happens, play as CSS plays them.

export interface Steps {
  // Milliseconds between two steps while the motion can be seen moving.
  every: number;
  // The part of each cycle in which it can be seen moving; outside it the
  // motion is not drawn again, but for once where it stands at its end.
  moving?: [number, number];
  // How much earlier than due a step may be taken to share another's repaint.
  early?: number;
  // The motions whose steps it may share (without it, any): a step shared
  // across the window repaints the box around both, and the box around the
  // left panel and the button holds most of the card.
  joins?: readonly string[];
}

const kLeftPanel = ["gradient-shift", "glow-breathe", "watermark-scroll"] as const;
const kRightPanel = ["blob-drift", "dot-drift"] as const;

export const kClockedMotions: Record<string, Steps> = {
  // The left panel repaints whole at each of its steps (the gradient covers
  // it): every 2 s, its motions together, apart from the shimmer's steps.
  "gradient-shift": { every: 2000, early: 1000, joins: kLeftPanel },
  "glow-breathe": { every: 2000, early: 1000, joins: kLeftPanel },
  "watermark-scroll": { every: 2000, early: 1000, joins: kLeftPanel },
  // A few pixels a second, faint: every 4 s, with a step of the left panel.
  // Twelve pieces moving make the web view repaint the box around them,
  // which is most of the right panel, so a shared step costs little more.
  "blob-drift": { every: 4000, early: 2000, joins: [...kLeftPanel, ...kRightPanel] },
  "dot-drift": { every: 4000, early: 2000, joins: [...kLeftPanel, ...kRightPanel] },
  // The shimmer crosses the button in the 4 s cycle's first 30 %, but the
  // button (which clips it) shows it only from 10 % to 25 % of the cycle:
  // before, it lies left of the button, after, right of it.
  shimmer: { every: 200, moving: [0.1, 0.25] },
};

interface Clocked {
  steps: Steps;
  origin: number;
  // The local time of its next step.
  due: number;
}

function timing(animation: Animation): { duration: number; delay: number } {
  const computed = animation.effect?.getComputedTiming();
  return { duration: Number(computed?.duration ?? 0), delay: Number(computed?.delay ?? 0) };
}

// The local time of the step that follows local time t.
export function nextStep(steps: Steps, duration: number, delay: number, t: number): number {
  if (!steps.moving || !(duration > 0)) return t + steps.every;
  const [from, to] = steps.moving;
  const local = t - delay;
  const cycle = Math.floor(local / duration);
  const start = delay + cycle * duration + from * duration;
  const end = delay + cycle * duration + to * duration;
  if (t < start) return start;
  if (t < end) {
    // On the grid that starts where it starts moving, and once where it stops.
    const next = start + (Math.floor((t - start) / steps.every) + 1) * steps.every;
    return Math.min(next, end);
  }
  return start + duration;
}

// Starts the clock; the function it answers stops it.
export function runMotionClock(table: Record<string, Steps> = kClockedMotions): () => void {
  const clocked = new Map<Animation, Clocked>();
  let timer: number | undefined;
  // The document timeline's time, read live: the timeline's own current time
  // moves on only with drawn frames, and between steps none is drawn.
  const now = () => performance.now();

  // Takes over the motions not yet clocked, drawn where they stand.
  const adopt = () => {
    const at = now();
    for (const animation of document.getAnimations()) {
      if (clocked.has(animation) || !(animation instanceof CSSAnimation)) continue;
      const steps = table[animation.animationName];
      if (!steps) continue;
      const origin = animation.startTime === null ? at : Number(animation.startTime);
      animation.pause();
      animation.currentTime = at - origin;
      const { duration, delay } = timing(animation);
      clocked.set(animation, { steps, origin, due: nextStep(steps, duration, delay, at - origin) });
    }
  };

  const schedule = () => {
    if (timer !== undefined) window.clearTimeout(timer);
    timer = undefined;
    if (document.hidden) return;
    let soonest = Infinity;
    for (const state of clocked.values()) soonest = Math.min(soonest, state.origin + state.due);
    if (soonest === Infinity) return;
    timer = window.setTimeout(tick, Math.max(0, soonest - now()));
  };

  const tick = () => {
    timer = undefined;
    const at = now();
    const stepping: Animation[] = [];
    for (const [animation, state] of clocked) {
      const target = (animation.effect as KeyframeEffect | null)?.target;
      if (animation.playState === "idle" || !target?.isConnected) {
        clocked.delete(animation);
        continue;
      }
      if (at >= state.origin + state.due) stepping.push(animation);
    }
    // The motions due a little later step now too, into the same repaint.
    if (stepping.length > 0) {
      const names = new Set(stepping.map((animation) => (animation as CSSAnimation).animationName));
      for (const [animation, state] of clocked) {
        if (stepping.includes(animation) || at < state.origin + state.due - (state.steps.early ?? 0)) continue;
        const { joins } = state.steps;
        if (!joins || joins.some((name) => names.has(name))) stepping.push(animation);
      }
    }
    for (const animation of stepping) {
      const state = clocked.get(animation)!;
      const t = at - state.origin;
      animation.currentTime = t;
      const { duration, delay } = timing(animation);
      state.due = nextStep(state.steps, duration, delay, t);
    }
    schedule();
  };

  // A screen that comes in brings motions of its own (its button's shimmer):
  // they are taken over at their first frame.
  const arrived = () => {
    adopt();
    schedule();
  };
  // Back on screen, every motion catches up at once.
  const shown = () => {
    if (!document.hidden) {
      for (const state of clocked.values()) state.due = now() - state.origin;
      tick();
    } else {
      schedule();
    }
  };
  arrived();
  document.addEventListener("animationstart", arrived);
  document.addEventListener("visibilitychange", shown);
  return () => {
    if (timer !== undefined) window.clearTimeout(timer);
    document.removeEventListener("animationstart", arrived);
    document.removeEventListener("visibilitychange", shown);
  };
}
