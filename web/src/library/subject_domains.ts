// Sorting a topic into a subject domain, and what practice means in each.

import { SUBJECT_DOMAINS, type SubjectDomain } from '../model/presets';

export { SUBJECT_DOMAINS, type SubjectDomain };

// The computing pattern ends in "no word character follows" rather than \b: a word boundary
// cannot come after the sign that ends "C++" or "C#" when a space or the end follows.
// Tested in this order; the first match wins, so a topic that names both a tool and a field
// (say, Python for biology) is taught as the tool.
const DOMAIN_PATTERNS: ReadonlyArray<readonly [Exclude<SubjectDomain, 'general'>, RegExp]> = [
  [
    'computing',
    /\b(program(ming|mer|s)?|cod(e|ing)|software|develop(er|ment)|python|javascript|typescript|rust|golang|java|kotlin|swift|c\+\+|c#|sql|database|linux|unix|powershell|bash|shell|terminal|command line|cli|git|github|docker|kubernetes|devops|cloud computing|aws|azure|gcp|server|networking|network security|cybersecurity|hacking|pentest|api|rest api|web dev(elopment)?|html|css|react|node\.?js|vue|angular|frontend|backend|full[- ]stack|machine learning|deep learning|neural net(work)?s?|ai|artificial intelligence|llm|llms|gpu|cuda|data science|data engineering|pandas|numpy|algorithm|data structure|compiler|operating system|computer science|computer|hardware|firmware|embedded|arduino|raspberry pi|microcontroller|sysadmin|it support|automation|scripting|excel (macro|vba)|spreadsheet formula|game dev(elopment)?|unity|unreal|blockchain|smart contract|ollama|vram|gguf|quantization|inference)(?!\w)/i,
  ],
  [
    'math',
    /\b(math(s|ematics)?|algebra|calculus|geometry|trigonometry|statistics|probability|linear algebra|number theory|topology|differential equations|discrete math|combinatorics|arithmetic|precalculus|proofs?|theorem|integrals?|derivatives?|matrices|matrix)\b/i,
  ],
  [
    'health',
    /\b(medicine|medical|anatomy|physiology|nursing|pharmacology|pathology|disease|diagnos(is|tics)|clinical|surgery|first aid|nutrition|dietetics|epidemiology|public health|mental health|psychiatry|therapy|dental|veterinary|emt|paramedic|cpr)\b/i,
  ],
  [
    'science',
    /\b(physics|chemistry|biology|astronomy|astrophysics|cosmology|geology|earth science|ecology|genetics|evolution|neuroscience|biochemistry|organic chemistry|thermodynamics|quantum|relativity|electromagnetism|mechanics|optics|botany|zoology|microbiology|molecular|climate|meteorology|oceanography|photosynthesis|cell biology|scientific method|lab)\b/i,
  ],
  [
    'history',
    /\b(history|historical|historiography|ancient|medieval|renaissance|revolution|empire|dynasty|civilization|civilisation|war|wwi|wwii|world war|cold war|colonial|archaeology|the (18|19|20)th century|bc|bce|ad\b|samurai|roman|greek|egyptian|ottoman|byzantine|viking|reformation|enlightenment|industrial revolution)\b/i,
  ],
  [
    'language',
    /\b(spanish|french|german|italian|portuguese|japanese|chinese|mandarin|cantonese|korean|arabic|russian|hindi|latin|greek language|hebrew|dutch|swedish|polish|turkish|vietnamese|thai|esl|english as a second language|grammar|vocabulary|conjugation|pronunciation|linguistics|learn(ing)? (a )?language|sign language|asl)\b/i,
  ],
  [
    'literature',
    /\b(literature|novel|poetry|poem|poet|shakespeare|essay writing|creative writing|fiction|rhetoric|literary|screenwriting|playwright|drama|prose|storytelling|film (analysis|studies)|cinema|movie)\b/i,
  ],
  [
    'arts',
    /\b(art|drawing|painting|sketching|sculpture|photography|design|typography|color theory|colour theory|music|guitar|piano|violin|drums|singing|vocal|music theory|composition|harmony|jazz|dance|ballet|theater|theatre|acting|animation|illustration|ceramics|architecture)\b/i,
  ],
  [
    'business',
    /\b(business|marketing|sales|accounting|bookkeeping|finance|financial|investing|economics|economy|entrepreneur(ship)?|startup|management|leadership|negotiation|supply chain|project management|product management|real estate|taxes?|budget(ing)?|personal finance|stock market)\b/i,
  ],
  [
    'law',
    /\b(law|legal|contract law|constitution(al)?|criminal law|tort|civil procedure|jurisprudence|legislation|court|attorney|paralegal|compliance|gdpr|intellectual property|copyright law|immigration law)\b/i,
  ],
  [
    'social',
    /\b(psychology|sociology|anthropology|political science|politics|philosophy|ethics|geography|international relations|education|pedagogy|criminology|religion|theology|gender studies|cultural studies|urban planning)\b/i,
  ],
  [
    'trades',
    /\b(welding|plumbing|electrician|electrical wiring|carpentry|woodworking|hvac|automotive|auto repair|mechanic|engine|machining|cnc|blacksmith|masonry|roofing|gardening|farming|agriculture|cooking|baking|culinary|sewing|knitting|home repair|diy|fishing|hunting|survival|first responder)\b/i,
  ],
];

const PRACTICE: Record<SubjectDomain, readonly [practice: string, avoid: string]> = {
  computing: [
    'run a command or a few lines of code and check the output; if it forks by OS or GPU, give each fork its own labelled block',
    'untested commands or flags you are not sure still exist',
  ],
  math: [
    'work one problem by hand, step by step, then set one similar problem for the student with the answer hidden below a heading',
    'software setup, calculators as a substitute for the method, or skipping steps',
  ],
  science: [
    'predict, then check: a back-of-envelope estimate with units, a simple observation or kitchen-table experiment, or reading one figure from a real dataset',
    'commands, code, or anything requiring lab equipment the student will not have',
  ],
  health: [
    'apply the idea to a described case: identify the mechanism, list what you would check and why, or label a structure',
    'personal medical advice, dosing instructions, or anything a reader could mistake for a diagnosis of themselves',
  ],
  history: [
    'read a short primary-source passage or two contrasting accounts and answer one pointed question about cause, evidence, or perspective',
    "commands, software, hardware checks, or 'text-mining' — this is history, not data engineering",
  ],
  language: [
    'produce language: three sentences using the new pattern, a short dialogue, or say it aloud and check against the model',
    'grammar tables without use, or software to install',
  ],
  literature: [
    'close-read a passage: pick one line, say what it does and how, or write one paragraph in the style just discussed',
    'plot summary as a substitute for analysis, or any tooling',
  ],
  arts: [
    'make or look: a five-minute sketch, a chord played and listened to, a photo taken with one constraint, or a close look at one work with one question',
    'software installation, unless the subject is itself a digital tool',
  ],
  business: [
    'run the numbers on a small real case or draft a one-paragraph decision with the trade-off named',
    'generic advice with no numbers, or promising outcomes',
  ],
  law: [
    'apply the rule to a short fact pattern and say which way it cuts and why, naming the jurisdiction',
    "presenting any of this as advice for the student's own situation",
  ],
  social: [
    'apply the concept to one real situation the student can observe or recall, and name what would count as evidence for or against',
    'commands, software, or treating contested questions as settled',
  ],
  trades: [
    'one safe, physical step with the tool or material, with the safety check named first',
    'any step that is unsafe without supervision, or software in place of the hands-on work',
  ],
  general: [
    'one concrete thing the student can do in the next ten minutes with what was just taught',
    'terminal commands, code, or software setup unless the subject is computing',
  ],
};

const LOCAL_AI = /llm|vram|gpu|ollama|gguf|qwen|llama|gemma|mistral|quantization|local ai|local llm|inference/i;

const joined = (topic: string, title: string, objective: string): string => [topic, title, objective].join(' ');

export function detect_subject_domain(topic: string, title = '', objective = ''): SubjectDomain {
  const text = joined(topic, title, objective);
  return DOMAIN_PATTERNS.find(([, pattern]) => pattern.test(text))?.[0] ?? 'general';
}

export function is_computing_domain(domain: string): boolean {
  return domain === 'computing';
}

function is_domain(value: string): value is SubjectDomain {
  return (SUBJECT_DOMAINS as readonly string[]).includes(value);
}

/** The prompt line on what practice means in the domain, set off by line feeds. */
export function domain_practice_line(domain: string): string {
  const id: SubjectDomain = is_domain(domain) ? domain : 'general';
  const label = id === 'general' ? 'this subject' : id === 'computing' ? 'a computing subject' : `a ${id} subject`;
  const [practice, avoid] = PRACTICE[id];
  return `\nSubject domain: ${label}. Practice here means: ${practice}. Avoid: ${avoid}.\n`;
}

export function is_local_ai_topic(topic: string, title = '', objective = ''): boolean {
  return LOCAL_AI.test(joined(topic, title, objective));
}

export function is_technical_topic(topic: string, title = '', objective = ''): boolean {
  return is_computing_domain(detect_subject_domain(topic, title, objective)) || is_local_ai_topic(topic, title, objective);
}

// The research layer's names for the same functions.
export {
  detect_subject_domain as subjectDomain,
  is_computing_domain as isComputingDomain,
  domain_practice_line as practiceLine,
  is_local_ai_topic as isLocalAiTopic,
  is_technical_topic as isTechnicalTopic,
};
