/** The ask bar under the study editor: a question about the selected passage, voice input, and making a card. */
import { useState, type FormEvent } from 'react';
import { VoiceButton } from '../../../learning/VoiceButton';

export function AskBar({
  asking,
  message,
  on_ask,
  on_make_card,
}: {
  asking: boolean;
  message: string;
  /** Asks the tutor about the selection with the typed question. */
  on_ask: (question: string) => void;
  on_make_card?: () => void;
}) {
  const [question, set_question] = useState('');
  const submit = (event: FormEvent): void => {
    event.preventDefault();
    if (asking) return;
    on_ask(question);
    set_question('');
  };
  return (
    <form className="study-ask" onSubmit={submit}>
      <input
        name="q"
        type="text"
        value={question}
        placeholder="Ask about the selected passage — is this clear? does it follow?"
        aria-label="Question for the tutor"
        onChange={(event) => set_question(event.target.value)}
      />
      <VoiceButton onUpdate={(change) => set_question(change)} disabled={asking} />
      <button type="submit" className="app-btn" disabled={asking} onMouseDown={(event) => event.preventDefault()}>
        {asking ? 'Asking…' : 'Ask the tutor'}
      </button>
      <button
        type="button"
        className="app-btn"
        title="Make a revision card from the selected sentence"
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => on_make_card?.()}
      >
        Make a card
      </button>
      <p className="study-ask-message" aria-live="polite">
        {message}
      </p>
    </form>
  );
}
