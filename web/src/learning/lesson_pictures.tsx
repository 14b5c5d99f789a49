// Photographs and pictures in lessons: a photo block finds a free photograph in the open
// collections and credits it; a picture description is drawn from the cache or made anew,
// falls back to a matching web picture, is marked as generated and can be redrawn. Both wait
// until they are near the screen and open large in the lightbox on a click.

import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  pictureProviderLabels,
  picture_cache_key,
  picture_for_description,
  generatePicture,
  refinePicturePrompt,
  store_cached_picture,
} from '../generation/picture_services';
import { lookup_term_photo, picture_provider_label, type TermPhoto } from '../library/picture_lookup';
import { open_lightbox } from '../pictures/lightbox';
import { PictureRetry } from '../pictures/views/RedrawButton';
import { AiCautionNote } from './ai_caution';
import { run_when_idle, use_lazy_visibility } from './lazy_drawing';
import { photoSearchTerm } from './lesson_blocks';
import { web_address } from './lesson_links';

export const GENERATED_CAUTION =
  'Generated image — it illustrates the idea rather than showing the real thing, and any labels or writing in it are usually wrong.';

/** The non-empty values among creator and licence, joined with " · ". */
export function credit_text(fields: { creator?: string; license?: string }): string {
  return [fields.creator, fields.license].filter((v): v is string => !!v && v.trim() !== '').join(' · ');
}

function CreditLink({ href, title }: { href: string; title: string }) {
  // Addresses from the collections' replies become links only for http and https.
  const address = web_address(href);
  return address ? (
    <a href={address} target="_blank" rel="noreferrer noopener">
      {title}
    </a>
  ) : (
    <>{title}</>
  );
}

export function PhotoFigure({ term, caption, topic = '' }: { term: string; caption: string; topic?: string }) {
  const search = photoSearchTerm(term, caption);
  const { ref, visible } = use_lazy_visibility<HTMLElement>();
  const [state, set_state] = useState<{ key: string; status: 'loading' | 'ready' | 'empty'; photo?: TermPhoto } | null>(null);
  const key = `${search}\n${topic}`;

  useEffect(() => {
    if (!visible) return;
    let live = true;
    set_state({ key, status: 'loading' });
    const cancel = run_when_idle(() => {
      lookup_term_photo(search, topic).then(
        (photo) => live && set_state(photo ? { key, status: 'ready', photo } : { key, status: 'empty' }),
        () => live && set_state({ key, status: 'empty' }),
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, [visible, key, search, topic]);

  const current = state?.key === key ? state : null;
  if (current?.status === 'empty') {
    return (
      <figure ref={ref} className="lesson-diagram is-fallback">
        <p className="lesson-diagram-note">No photograph in the picture library yet for:</p>
        <p className="lesson-photo-missing">{caption || search}</p>
      </figure>
    );
  }
  if (current?.status !== 'ready' || !current.photo) {
    return (
      <figure ref={ref} className="lesson-diagram is-pending">
        <p className="lesson-diagram-note">{visible ? 'Finding a photograph...' : 'Photograph waiting until it is on screen...'}</p>
      </figure>
    );
  }
  const photo = current.photo;
  const credit = credit_text(photo);
  return (
    <figure ref={ref} className="lesson-diagram lesson-photo">
      <button type="button" className="lesson-photo-open" onClick={() => open_lightbox(photo.url, photo.title)}>
        <img className="lesson-photo-image" src={photo.url} alt={caption || photo.title} loading="lazy" />
      </button>
      <figcaption className="lesson-diagram-note">
        {caption && <span className="lesson-photo-caption">{caption} · </span>}
        From {picture_provider_label(photo.provider)}: <CreditLink href={photo.sourceUrl} title={photo.title} />
        {credit && ` — ${credit}`}
      </figcaption>
    </figure>
  );
}

interface Shown {
  key: string;
  status: 'pending' | 'shown' | 'failed';
  label: string;
  url?: string;
  generated?: boolean;
  credit?: { title: string; address: string; meta?: string };
}

export function GeneratedPictureFigure({ description, context = '', caption }: { description: string; context?: string; caption?: string }) {
  const { ref, visible } = use_lazy_visibility<HTMLElement>();
  const key = `${description}\n${context}`;
  const [state, set_state] = useState<Shown | null>(null);

  useEffect(() => {
    if (!visible) return;
    let live = true;
    set_state({ key, status: 'pending', label: 'Drawing this image...' });
    const cancel = run_when_idle(() => {
      picture_for_description(description, context).then(
        (picture) => {
          if (!live) return;
          if (!picture) {
            set_state({ key, status: 'failed', label: '' });
            return;
          }
          const generated = picture.source === 'comfy';
          const web = picture.source === 'web' ? picture : null;
          const meta = web ? credit_text(web) : '';
          // Shown in the task that read it: a picture's data address is read as it goes into the
          // page, and a dozen cached pictures put in at one time would hold the page for long.
          flushSync(() =>
            set_state({
              key,
              status: 'shown',
              url: picture.url,
              generated,
              label: generated ? picture.title : `From ${picture_provider_label(web?.provider || 'wikipedia')}`,
              credit: web?.sourceUrl ? { title: web.title, address: web.sourceUrl, ...(meta ? { meta } : {}) } : undefined,
            }),
          );
        },
        () => live && set_state({ key, status: 'failed', label: '' }),
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, [visible, key, description, context]);

  const redraw = async (note: string) => {
    const made = await generatePicture(refinePicturePrompt(description, note));
    if (!made.ok) throw new Error(made.message);
    // Stored under the first description, so the redrawn picture is the one found next time.
    await store_cached_picture(picture_cache_key(description), made.picture.dataUrl, made.picture.provider);
    set_state({
      key,
      status: 'shown',
      url: made.picture.dataUrl,
      generated: true,
      label: pictureProviderLabels[made.picture.provider] ?? made.picture.provider,
    });
  };

  const current = state?.key === key ? state : null;
  if (current?.status === 'failed') {
    return (
      <figure ref={ref} className="lesson-diagram is-fallback">
        <p className="lesson-diagram-note">This picture couldn't be made right now. What it was meant to show:</p>
        <p className="lesson-photo-missing">{caption || description}</p>
      </figure>
    );
  }
  if (current?.status !== 'shown' || !current.url) {
    return (
      <figure ref={ref} className="lesson-diagram is-pending">
        <p className="lesson-diagram-note">{visible && current ? current.label : 'Image waiting until it is on screen...'}</p>
      </figure>
    );
  }
  const url = current.url;
  return (
    <figure ref={ref} className="lesson-diagram lesson-photo">
      <button type="button" className="lesson-photo-open" onClick={() => open_lightbox(url)}>
        <img className="lesson-photo-image" src={url} alt="" />
      </button>
      <figcaption className="lesson-diagram-note">
        {caption && <span className="lesson-photo-caption">{caption} · </span>}
        {current.credit ? (
          <>
            {current.label}: <CreditLink href={current.credit.address} title={current.credit.title} />
            {current.credit.meta && ` — ${current.credit.meta}`}
          </>
        ) : (
          current.label
        )}
      </figcaption>
      {current.generated && (
        <div className="lesson-photo-tools">
          <AiCautionNote>{GENERATED_CAUTION}</AiCautionNote>
          <PictureRetry onRetry={redraw} label="Retry" />
        </div>
      )}
    </figure>
  );
}
