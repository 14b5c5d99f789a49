/**
 * The first-run set-up screen over the main window: names, the choice of path, the guided steps
 * (how to learn, the readiness check, the extras) or the express steps. The main window decides
 * when it shows and stores what it reports.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { EXTRAS_START_COMMAND, open_extras_guide, save_page_provider_settings, use_provider_settings, type ProviderMode } from '../generation/provider_settings';
import { use_trap_focus } from '../learning/trap_focus';
import { ExpressStep } from './ExpressStep';
import { ReadinessCheck } from './ReadinessCheck';
import {
  card_selected,
  complete_outcome,
  pick_card,
  PRIVACY_CARDS,
  skip_outcome,
  type SetupCompletion,
  type SetupNames,
  type SetupOutcome,
  type SetupPath,
  type SetupStep,
} from './setup';

export interface SetupDialogProps {
  initialStudentName: string;
  initialTeacherName: string;
  startStep: 'names' | 'persona';
  onComplete: (value: SetupCompletion) => void;
  onSkip: (value: SetupNames) => void;
}

export const EXTRAS_OPEN_FAILED = 'Could not open extras/README.md. Look next to the project folder.';

function Nav({ children }: { children: ReactNode }) {
  return <div className="setup-actions">{children}</div>;
}

export function SetupDialog({ initialStudentName, initialTeacherName, startStep, onComplete, onSkip }: SetupDialogProps) {
  const settings = use_provider_settings();
  const [step, setStep] = useState<SetupStep>(startStep);
  const [student, setStudent] = useState(initialStudentName);
  const [teacher, setTeacher] = useState(initialTeacherName);
  // Null follows the saved provider settings until the learner chooses.
  const [mode, setMode] = useState<ProviderMode | null>(null);
  const [offline, setOffline] = useState<boolean | null>(null);
  const [copied, setCopied] = useState(false);
  const [guide_failed, setGuideFailed] = useState(false);
  const [express_note, setExpressNote] = useState('');
  const box = useRef<HTMLDivElement | null>(null);
  use_trap_focus(box, true);

  const chosen_mode = mode ?? settings.mode;
  const chosen_offline = offline ?? settings.offlineOnly;

  const report = (outcome: SetupOutcome): void => {
    if (outcome.kind === 'skip') onSkip(outcome.value);
    else onComplete(outcome.value);
  };
  const skip = (): void => report(skip_outcome(student, teacher));
  const complete = (path: SetupPath, tour: boolean): void => report(complete_outcome(student, teacher, path, tour));

  const save_choice = async (): Promise<void> => {
    try {
      await save_page_provider_settings({ ...settings, mode: chosen_mode, offlineOnly: chosen_offline });
    } catch {
      // the readiness check then shows the settings as they are
    }
    setStep('guided-check');
  };

  const copy_command = async (): Promise<void> => {
    try {
      await navigator.clipboard.writeText(EXTRAS_START_COMMAND);
      setCopied(true);
    } catch {
      // a failed copy leaves the button as it was
    }
  };

  const open_guide = async (): Promise<void> => {
    const opened = await open_extras_guide().catch(() => false);
    setGuideFailed(!opened);
  };

  const skip_to_workspace = (
    <button type="button" className="app-btn" onClick={skip}>
      Skip to workspace
    </button>
  );

  let body: ReactNode;
  switch (step) {
    case 'names':
      body = (
        <form
          className="setup-step"
          onSubmit={(e) => {
            e.preventDefault();
            if (student.trim() && teacher.trim()) setStep('persona');
          }}
        >
          <p className="setup-kicker">Tessellon</p>
          <h2 id="setup-title">Set up your classroom</h2>
          <p>Your teacher will use these names from now on, instead of calling you student.</p>
          <label className="setup-field">
            Your name
            <input autoFocus placeholder="Alex" value={student} onChange={(e) => setStudent(e.target.value)} />
          </label>
          <label className="setup-field">
            Teacher's name
            <input placeholder="Cortana" value={teacher} onChange={(e) => setTeacher(e.target.value)} />
          </label>
          <p className="setup-caution">
            Your teacher here is an AI model. It can make mistakes and state them confidently — check anything you will be
            assessed on, and treat it as a study partner rather than a source of truth.
          </p>
          <Nav>
            <button type="submit" className="app-btn-primary" disabled={!student.trim() || !teacher.trim()}>
              Continue
            </button>
            {skip_to_workspace}
          </Nav>
        </form>
      );
      break;
    case 'persona':
      body = (
        <section className="setup-step">
          <p className="setup-kicker">Welcome, {student.trim()}</p>
          <h2 id="setup-title">How do you want to set up?</h2>
          <p>You can generate courses either way. Skip anytime — nothing here blocks the workspace.</p>
          <div className="setup-cards">
            <button type="button" className="setup-card" onClick={() => setStep('guided-cloud')}>
              <strong>Guided</strong>
              <span>I have no idea what I am doing</span>
              <span>Plain-English walkthrough for local AI, optional extras, then a short tour of the workspace.</span>
            </button>
            <button type="button" className="setup-card" onClick={() => setStep('express')}>
              <strong>Express</strong>
              <span>I know what I am doing</span>
              <span>Port status, paste a key, skip straight to the workspace. No tour.</span>
            </button>
          </div>
          <Nav>{skip_to_workspace}</Nav>
        </section>
      );
      break;
    case 'guided-cloud':
      body = (
        <section className="setup-step">
          <p className="setup-kicker">Guided · 1 of 4</p>
          <h2 id="setup-title">Choose how you want to learn</h2>
          <p>
            This decides where lessons come from, what — if anything — leaves this device, and whether it costs you money. Change
            it later anytime in Settings → Primary Model.
          </p>
          <div className="setup-cards" role="radiogroup" aria-label="Privacy mode">
            {PRIVACY_CARDS.map((card) => (
              <button
                key={card.label}
                type="button"
                role="radio"
                aria-checked={card_selected(card, chosen_mode, chosen_offline)}
                className="setup-card"
                onClick={() => {
                  const next = pick_card(card, chosen_offline);
                  setMode(next.mode);
                  setOffline(next.offlineOnly);
                }}
              >
                <span className="setup-card-label">{card.label}</span>
                <strong>{card.title}</strong>
                <dl className="setup-card-facts">
                  <dt>Leaves this device</dt>
                  <dd>{card.leaves}</dd>
                  <dt>Cost</dt>
                  <dd>{card.cost}</dd>
                  <dt>Needs</dt>
                  <dd>{card.needs}</dd>
                </dl>
              </button>
            ))}
          </div>
          <Nav>
            <button type="button" className="app-btn" onClick={() => setStep('persona')}>
              Back
            </button>
            <button type="button" className="app-btn-primary" onClick={() => void save_choice()}>
              Next
            </button>
          </Nav>
        </section>
      );
      break;
    case 'guided-check':
      body = (
        <ReadinessCheck
          kicker="Guided · 2 of 4"
          mode={chosen_mode}
          offline={chosen_offline}
          onBack={() => setStep('guided-cloud')}
          onNext={() => setStep('guided-extras')}
        />
      );
      break;
    case 'guided-extras':
      body = (
        <section className="setup-step">
          <p className="setup-kicker">Guided · 3 of 4</p>
          <h2 id="setup-title">Optional extras</h2>
          <p className="setup-callout">You don't need these to start learning!</p>
          <p>SearXNG and ComfyUI are attach-only. Tessellon never launches Docker or those apps for you.</p>
          <dl className="setup-extras">
            <dt>SearXNG · web search</dt>
            <dd>
              A private search box on port 8080. When it is running, lessons can add current web sources next to Wikipedia. Skip it
              and encyclopedia pages still work.
            </dd>
            <dt>ComfyUI · diagrams and images</dt>
            <dd>
              An image studio on port 8188. When it is running, picture-heavy modules can ask it for a still. Without it, you still
              get diagrams and Wikipedia photos.
            </dd>
          </dl>
          <Nav>
            <button type="button" className="app-btn" onClick={() => setStep('guided-check')}>
              Back
            </button>
            <button type="button" className="app-btn-primary" onClick={() => setStep('guided-later')}>
              Next
            </button>
          </Nav>
        </section>
      );
      break;
    case 'guided-later':
      body = (
        <section className="setup-step">
          <p className="setup-kicker">Guided · 4 of 4</p>
          <h2 id="setup-title">Local extras later</h2>
          <p>
            When you want SearXNG or LiteLLM on this machine, open the extras guide or copy the one-click compose command. You can
            keep learning without either.
          </p>
          <pre className="setup-command">
            <code>{EXTRAS_START_COMMAND}</code>
          </pre>
          {guide_failed && (
            <p className="setup-note is-warning" role="alert">
              {EXTRAS_OPEN_FAILED}
            </p>
          )}
          <div className="setup-actions">
            <button type="button" className="app-btn" onClick={() => void open_guide()}>
              Open extras/README.md
            </button>
            <button type="button" className="app-btn" onClick={() => void copy_command()}>
              {copied ? 'Copied' : 'Copy Docker command'}
            </button>
          </div>
          <Nav>
            <button type="button" className="app-btn" onClick={() => setStep('guided-extras')}>
              Back
            </button>
            <button type="button" className="app-btn" onClick={() => complete('guided', false)}>
              Skip tour
            </button>
            <button type="button" className="app-btn-primary" onClick={() => complete('guided', true)}>
              Show me the workspace
            </button>
          </Nav>
        </section>
      );
      break;
    case 'express':
      body = (
        <ExpressStep
          onBack={() => setStep('persona')}
          onNext={(choice) => {
            setMode(choice.mode);
            setOffline(choice.offlineOnly);
            setExpressNote(choice.note);
            setStep('express-check');
          }}
        />
      );
      break;
    case 'express-check':
      body = (
        <ReadinessCheck
          kicker="Express"
          mode={chosen_mode}
          offline={chosen_offline}
          note={express_note}
          onBack={() => setStep('express')}
          onNext={() => complete('express', false)}
        />
      );
      break;
  }

  useEffect(() => {
    // A new step starts at its first control, unless the step focuses its own.
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus();
  }, [step]);

  return (
    <div className="setup-backdrop">
      <div ref={box} className="setup-dialog" role="dialog" aria-modal="true" aria-labelledby="setup-title" tabIndex={-1} data-step={step}>
        <button type="button" className="setup-skip" aria-label="Skip setup" onClick={skip}>
          Skip
        </button>
        {body}
      </div>
    </div>
  );
}
