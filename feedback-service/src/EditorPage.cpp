/*
 * Serves the questionnaire editor as one self-contained HTML page, together with the
 * Content-Security-Policy that lets its script run. Style, markup and script are constant strings;
 * html() joins them in document order, and contentSecurityPolicy() names the script by its hash,
 * so both rest on the same script text and on no other state. In the browser the script reads the
 * service's limits and list of questionnaires, holds one questionnaire for all its languages in a
 * single state object, and redraws form, problem list and preview from that object. Opening,
 * publishing and withdrawing go through fetch calls to paths under v2/questionnaires.
 */
#include "EditorPage.h"

#include <QCryptographicHash>

namespace {

// The selectors are tied to ids and class names in kBody and to those the script gives the nodes
// it creates, so a name has to change in every place at once. Some rules carry behaviour: the
// :empty rules hide a message as soon as the script sets its textContent to '', and a leftover
// blank would keep the element on show. The pre-line setting on #status keeps the line breaks with
// which the script joins its notes. The title bar's margins are physical, not logical, which is
// why right-to-left dialogs have a mirrored rule of their own.
const char *const kStyle = R"css(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 "DejaVu Sans", "Noto Sans", "Segoe UI", Arial, sans-serif;
       color: #1f2933; background: #f3f5f8; }
a { color: #1d5fb4; }
header { background: #1f3a5f; color: #fff; padding: 18px 32px; }
header h1 { margin: 0; font-size: 22px; font-weight: 600; }
header p { margin: 4px 0 0; color: #c9d6e8; font-size: 13px; }
header a { color: #ffffff; display: inline-block; padding: 4px 0; }
main { max-width: 1240px; margin: 0 auto; padding: 20px 32px 48px; }
h2 { font-size: 18px; margin: 0 0 10px; }
h3 { font-size: 15px; margin: 12px 0 6px; }
.panel { background: #fff; border: 1px solid #dde3ea; border-radius: 10px; padding: 16px 20px; margin-bottom: 18px; }
.columns { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 440px); gap: 18px; align-items: start; }
.preview-panel { position: sticky; top: 12px; }
label { font-weight: 600; font-size: 14px; }
input[type=text], input[type=password], input:not([type]), select, textarea {
    font: inherit; color: #1f2933; background: #fff; border: 1px solid #767f90; border-radius: 6px;
    padding: 5px 8px; max-width: 100%; }
input:focus, select:focus, textarea:focus, button:focus { outline: 3px solid #2563d9; outline-offset: 1px; }
input[aria-invalid=true], textarea[aria-invalid=true] { border: 2px solid #b42318; }
button { font: inherit; font-size: 14px; color: #1f2933; background: #e9eef5; border: 1px solid #767f90;
         border-radius: 6px; padding: 5px 12px; cursor: pointer; min-height: 32px; }
button.primary { background: #2563d9; border-color: #2563d9; color: #fff; font-weight: 600; }
button:disabled { color: #52606d; background: #f3f5f8; cursor: default; }
.row { display: flex; flex-wrap: wrap; gap: 8px 12px; align-items: center; margin: 6px 0; }
.field { display: flex; flex-direction: column; gap: 3px; margin: 8px 0; }
.field input, .field textarea { width: 100%; }
.hint { font-size: 13px; color: #52606d; font-weight: 400; }
.error { font-size: 13px; color: #b42318; font-weight: 600; }
.error:empty { display: none; }
ol.questions { list-style: none; margin: 0; padding: 0; }
ol.questions > li { border-top: 1px solid #e4e8ee; padding: 10px 0; }
fieldset { border: 0; margin: 0; padding: 0; min-width: 0; }
legend { font-weight: 700; font-size: 16px; padding: 0; }
fieldset.options { border-left: 3px solid #dde3ea; padding-left: 12px; margin-top: 8px; }
fieldset.options legend { font-size: 14px; }
ol.options { margin: 0; padding: 0; list-style: none; }
ol.options li { display: flex; gap: 8px; align-items: flex-end; flex-wrap: wrap; }
ol.options li .field { flex: 1 1 220px; margin: 4px 0; }
ul.plain { list-style: none; margin: 0; padding: 0; }
ul.languages li { display: inline-flex; gap: 6px; align-items: center; margin: 0 14px 6px 0; }
#status { min-height: 1.4em; color: #1f5f2e; font-weight: 600; white-space: pre-line; }
#alert { color: #b42318; font-weight: 600; white-space: pre-line; }
#alert:empty, #status:empty { display: none; }
.problems li { margin: 4px 0; }
.problems button { text-align: start; }
table.versions { border-collapse: collapse; width: 100%; font-size: 14px; }
table.versions th, table.versions td { text-align: start; padding: 6px 8px 6px 0; border-bottom: 1px solid #e4e8ee;
                                        vertical-align: top; }
table.versions caption { text-align: start; font-weight: 600; padding-bottom: 6px; }
.confirm { border: 2px solid #b7791f; border-radius: 8px; padding: 10px 14px; margin: 10px 0; background: #fffaf0; }
.confirm[hidden] { display: none; }

/* The dialog as the library draws it with its default look. */
.dialog { background: #fff; color: #202634; border: 1px solid #c8ced8; border-radius: 12px;
          box-shadow: 0 6px 24px rgba(31, 41, 51, 0.18); padding: 0 20px 24px; font-size: 14px; }
.dialog .titlebar { display: flex; justify-content: flex-end; height: 28px; align-items: center; margin: 0 -12px 0 0; }
.dialog[dir=rtl] .titlebar { margin: 0 0 0 -12px; }
.dialog .close { width: 22px; height: 22px; display: flex; align-items: center; justify-content: center;
                 color: #5b6375; font-size: 18px; }
.dialog .tip { font-size: 18px; font-weight: 700; margin: 0 0 10px; text-align: center; }
.dialog .stars { display: flex; justify-content: center; gap: 8px; padding: 2px 2px 10px; }
.dialog .stars svg { width: 32px; height: 32px; }
.dialog .qrow { margin: 12px 0 0; }
.dialog .qtitle { font-weight: 700; margin: 0 0 6px; overflow-wrap: anywhere; }
.dialog .mark { color: #b42318; margin-inline-end: 4px; }
.dialog .pills { display: flex; flex-wrap: wrap; gap: 8px; }
.dialog .pill { background: #fff; border: 1px solid #767f90; border-radius: 14px; padding: 5px 14px;
                overflow-wrap: anywhere; }
.dialog .box { border: 1px solid #767f90; border-radius: 6px; padding: 3px 5px; margin-top: 8px; color: #5b6375;
               min-height: 1.6em; overflow-wrap: anywhere; }
.dialog .box.tall { min-height: 5.4em; }
.dialog .bottom { display: flex; justify-content: center; margin-top: 16px; }
.dialog .submit { background: #2563d9; color: #fff; border-radius: 17px; min-width: 160px; min-height: 34px;
                  padding: 6px 20px; font-weight: 700; text-align: center; }
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0);
                   white-space: nowrap; }
@media (max-width: 900px) {
    .columns { grid-template-columns: minmax(0, 1fr); }
    .preview-panel { position: static; }
}
@media (max-width: 640px) {
    header { padding: 14px 16px; }
    main { padding: 14px 8px 32px; }
    .panel { padding: 12px 10px; }
    .dialog { padding: 0 10px 16px; }
}
)css";

// This is the fixed frame; the script finds its elements by id and fills the empty ones, so an id
// that is gone makes a lookup return null and the script stop there. The one form has no action:
// its submit handler cancels the submission, accepts one to nine digits and turns them into a
// number, so "007" opens product 7 and the field then reads 7. The other buttons are of type
// button and submit nothing. The link "./" and the script's v2/ paths are relative: from /editor
// they lead to / and /v2/questionnaires, from /editor/ to /editor/ and /editor/v2/questionnaires.
const char *const kBody = R"html(
<header>
<h1>Questionnaire editor</h1>
<p>Write a product's questionnaire in every language it ships, see it as the dialog shows it, publish it.
<a href="./">Back to the results</a></p>
</header>
<main>
<div id="status" role="status" aria-live="polite"></div>
<div id="alert" role="alert"></div>
<div id="confirm" class="confirm" hidden>
<p id="confirm-text"></p>
<div class="row"><button type="button" id="confirm-yes">Discard my changes</button>
<button type="button" id="confirm-no">Keep editing</button></div>
</div>

<section class="panel" aria-labelledby="product-heading">
<h2 id="product-heading">Product</h2>
<form id="product-form" class="row">
<label for="pid">Product id</label>
<input id="pid" inputmode="numeric" autocomplete="off" size="12" aria-describedby="pid-error">
<button type="submit" id="open">Open</button>
<span id="pid-error" class="error"></span>
</form>
<div id="known"></div>
</section>

<section class="panel" aria-labelledby="languages-heading">
<h2 id="languages-heading">Languages</h2>
<ul id="language-list" class="plain languages"></ul>
<div class="row">
<label for="new-language">Add a language</label>
<input id="new-language" list="language-names" autocomplete="off" size="16" aria-describedby="new-language-error">
<datalist id="language-names"></datalist>
<button type="button" id="add-language">Add</button>
<span id="new-language-error" class="error"></span>
</div>
<div class="row">
<label for="edit-language">Texts and preview in</label>
<select id="edit-language"></select>
</div>
</section>

<div class="columns">
<section class="panel" aria-labelledby="questions-heading">
<h2 id="questions-heading">Questions</h2>
<p class="hint" id="question-count"></p>
<ol id="questions" class="questions"></ol>
<button type="button" id="add-question">Add a question</button>
</section>
<section class="panel preview-panel" aria-labelledby="preview-heading">
<h2 id="preview-heading">Preview</h2>
<p class="hint">The dialog in the library's default look, in the language chosen above.</p>
<div id="preview"></div>
</section>
</div>

<section class="panel" aria-labelledby="publish-heading">
<h2 id="publish-heading">Publish</h2>
<div id="problems" class="problems"></div>
<p class="hint" id="size"></p>
<div class="row">
<label for="token">Access token</label>
<input type="password" id="token" autocomplete="off" size="28" aria-describedby="token-hint">
<span class="hint" id="token-hint">Needed to publish and withdraw; kept in this page only.</span>
</div>
<div class="row">
<button type="button" class="primary" id="publish">Publish every language</button>
</div>
</section>

<section class="panel" aria-labelledby="versions-heading">
<h2 id="versions-heading">Published versions</h2>
<div class="row"><button type="button" id="withdraw">Withdraw what is served</button></div>
<div id="versions"></div>
</section>
</main>
)html";

// The page's whole behaviour. Every text from the service goes into the page
// as text (textContent, attribute values), never as markup.
const char *const kScript = R"js(
(function () {
'use strict';
const $ = (id) => document.getElementById(id);
const KINDS = [[3, 'Single choice'], [1, 'Multiple choice'], [2, 'Free text']];
const NAMES = ['English', 'German', 'Arabic', 'Chinese', 'French', 'Spanish', 'Italian', 'Portuguese', 'Dutch',
    'Polish', 'Russian', 'Turkish', 'Japanese', 'Korean'];
const TAGS = { English: 'en', German: 'de', Arabic: 'ar', Chinese: 'zh', French: 'fr', Spanish: 'es',
    Italian: 'it', Portuguese: 'pt', Dutch: 'nl', Polish: 'pl', Russian: 'ru', Turkish: 'tr', Japanese: 'ja',
    Korean: 'ko' };
// The dialog's own texts as the sample host's language files give them;
// other languages show the English ones, as the library does without a file.
const DIALOG = {
    English: { tip: 'Your Feedback Is Always Highly Appreciated!', submit: 'Submit', required: 'Required' },
    German: { tip: 'Ihre Meinung ist uns immer sehr wichtig!', submit: 'Absenden', required: 'Pflichtfrage' },
    Arabic: { tip: '\u0646\u0642\u062f\u0651\u0631 \u0645\u0644\u0627\u062d\u0638\u0627\u062a\u0643 \u062f\u0627\u0626\u0645\u064b\u0627!',
        submit: '\u0625\u0631\u0633\u0627\u0644', required: '\u0645\u0637\u0644\u0648\u0628' },
    Chinese: { tip: '\u6211\u4eec\u59cb\u7ec8\u975e\u5e38\u91cd\u89c6\u60a8\u7684\u53cd\u9988\uff01',
        submit: '\u63d0\u4ea4', required: '\u5fc5\u586b' }
};

let limits = null;
const state = { pid: null, languages: [], current: '', questions: [], dirty: false, served: {}, busy: false, versionRows: [],
    touched: new Set(), attempted: false };

function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
        if (value === false || value === null || value === undefined)
            continue;
        node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
        if (child !== null && child !== undefined && child !== false)
            node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
}
const say = (text) => { $('alert').textContent = ''; $('status').textContent = text; };
const alarm = (text) => { $('status').textContent = ''; $('alert').textContent = text; };
const isRtl = (language) => language === 'Arabic';
const tagOf = (language) => TAGS[language] || '';

async function call(method, path, body, withToken) {
    const headers = {};
    if (body !== undefined)
        headers['Content-Type'] = 'application/json';
    if (withToken)
        headers.Authorization = 'Bearer ' + $('token').value.trim();
    try {
        const response = await fetch(path, { method, headers, credentials: 'same-origin', cache: 'no-store',
            body: body === undefined ? undefined : JSON.stringify(body) });
        const text = await response.text();
        let json = null;
        try { json = JSON.parse(text); } catch (e) { json = null; }
        return { status: response.status, json };
    } catch (e) {
        return { status: 0, json: { message: 'the service did not answer (' + e.message + ')' } };
    }
}
const reason = (answer) => (answer.json && answer.json.message) || ('status ' + answer.status);
const questionnairePath = (language) => 'v2/questionnaires/' + state.pid + '/' + encodeURIComponent(language);

// A question as the editor holds it: kind and flags shared by every
// language, texts per language.
function blankQuestion() {
    return { type: 3, required: false, textbox: false, question: {}, prompt: {}, options: [{}, {}] };
}
const hasBox = (q) => q.type === 2 || q.textbox;

function documentFor(language) {
    return state.questions.map((q) => {
        const out = { type: q.type, required: q.required ? 1 : 0, question: q.question[language] || '' };
        if (q.type !== 2 && q.options.length)
            out.options = q.options.map((option) => option[language] || '');
        out.enable_textbox = hasBox(q) ? 1 : 0;
        if (hasBox(q))
            out.box_prompt = q.prompt[language] || '';
        return out;
    });
}
const publication = () => {
    const languages = {};
    for (const language of state.languages)
        languages[language] = { data: documentFor(language) };
    return { languages };
};

// The questionnaire rules the service checks, for one language. Each
// problem names the field it is about.
function check() {
    const problems = [];
    if (!limits)
        return [{ text: 'The limits could not be read from the service, so nothing can be published.' }];
    if (state.questions.length < 1)
        problems.push({ text: 'Add at least one question.', id: 'add-question' });
    if (state.questions.length > limits.questions)
        problems.push({ text: 'More than ' + limits.questions + ' questions.', id: 'add-question' });
    const text = (language, where, id, value, mayBeEmpty) => {
        if (!mayBeEmpty && !value.trim())
            problems.push({ language, id, field: id, empty: true, text: where + ' is empty.' });
        else if (value.length > limits.text)
            problems.push({ language, id, field: id, text: where + ' is ' + (value.length - limits.text)
                + (value.length - limits.text === 1 ? ' character' : ' characters') + ' over the limit of '
                + limits.text + '.' });
    };
    state.questions.forEach((q, i) => {
        const n = i + 1;
        if (q.type !== 2 && q.options.length > limits.options)
            problems.push({ id: 'q' + i + '-add-option', text: 'Question ' + n + ' has more than ' + limits.options
                + ' options.' });
        if (q.type !== 2 && !q.options.length && !q.textbox)
            problems.push({ id: 'q' + i + '-add-option', text: 'Question ' + n
                + ' needs options or a text box, or the dialog would not show it.' });
        for (const language of state.languages) {
            text(language, 'Question ' + n, 'q' + i + '-question', q.question[language] || '', false);
            if (hasBox(q))
                text(language, 'The text box prompt of question ' + n, 'q' + i + '-prompt', q.prompt[language] || '',
                    true);
            if (q.type !== 2)
                q.options.forEach((option, j) => text(language, 'Option ' + (j + 1) + ' of question ' + n,
                    'q' + i + '-o' + j, option[language] || '', false));
        }
    });
    const bytes = new TextEncoder().encode(JSON.stringify(publication())).length;
    if (bytes > limits.body)
        problems.push({ text: 'The publication is ' + bytes + ' bytes, more than the ' + limits.body
            + ' bytes the service takes.' });
    return problems;
}

function languageNameProblem(name) {
    if (!name)
        return 'Enter a language name.';
    if (name.length > limits.language || name.startsWith('.') || /[\/\\:\u0000-\u001f\u007f]/.test(name))
        return 'A language is a plain name of at most ' + limits.language + ' characters, without / \\ or :.';
    if (state.languages.includes(name))
        return name + ' is already in the list.';
    return '';
}

// ----- The form -----
function textField(id, label, value, tall, hint) {
    const language = state.current;
    const attributes = { id, 'data-text': id, dir: isRtl(language) ? 'rtl' : 'auto', lang: tagOf(language),
        'aria-describedby': id + '-count ' + id + '-error', autocomplete: 'off' };
    const input = tall ? el('textarea', Object.assign({ rows: 2 }, attributes)) : el('input', attributes);
    input.value = value;
    return el('div', { class: 'field' },
        el('label', { for: id }, label, hint ? el('span', { class: 'hint' }, ' ' + hint) : null), input,
        el('span', { class: 'hint', id: id + '-count' }), el('span', { class: 'error', id: id + '-error' }));
}

function renderQuestions(focusId) {
    const language = state.current;
    const list = $('questions');
    list.textContent = '';
    state.questions.forEach((q, i) => {
        const n = i + 1;
        const kind = el('select', { id: 'q' + i + '-kind', 'data-q': i, 'data-field': 'type' },
            KINDS.map(([value, name]) => el('option', { value, selected: q.type === value }, name)));
        const fields = el('fieldset', { 'aria-labelledby': 'q' + i + '-legend' },
            el('legend', { id: 'q' + i + '-legend' }, 'Question ' + n),
            el('div', { class: 'row' },
                el('label', { for: 'q' + i + '-kind' }, 'Kind'), kind,
                el('label', {}, el('input', { type: 'checkbox', id: 'q' + i + '-required', 'data-q': i,
                    'data-field': 'required', checked: q.required }), ' Required'),
                el('label', {}, el('input', { type: 'checkbox', id: 'q' + i + '-textbox', 'data-q': i,
                    'data-field': 'textbox', checked: hasBox(q), disabled: q.type === 2 }), ' Text box')),
            textField('q' + i + '-question', 'Question text (' + language + ')', q.question[language] || '', true));
        if (hasBox(q))
            fields.append(textField('q' + i + '-prompt', 'Text box prompt (' + language + ')',
                q.prompt[language] || '', false, 'optional'));
        if (q.type !== 2) {
            const options = el('ol', { class: 'options' });
            q.options.forEach((option, j) => options.append(el('li', {},
                textField('q' + i + '-o' + j, 'Option ' + (j + 1) + ' (' + language + ')', option[language] || ''),
                el('button', { type: 'button', id: 'q' + i + '-remove-o' + j, 'data-action': 'remove-option',
                    'data-q': i, 'data-o': j }, 'Remove option ' + (j + 1)))));
            fields.append(el('fieldset', { class: 'options', 'aria-labelledby': 'q' + i + '-options-legend' },
                el('legend', { id: 'q' + i + '-options-legend' }, 'Options of question ' + n), options,
                el('button', { type: 'button', id: 'q' + i + '-add-option', 'data-action': 'add-option', 'data-q': i,
                    disabled: limits && q.options.length >= limits.options }, 'Add an option to question ' + n)));
        }
        fields.append(el('div', { class: 'row' },
            el('button', { type: 'button', id: 'q' + i + '-up', 'data-action': 'up', 'data-q': i, disabled: i === 0 },
                'Move question ' + n + ' up'),
            el('button', { type: 'button', id: 'q' + i + '-down', 'data-action': 'down', 'data-q': i,
                disabled: i === state.questions.length - 1 }, 'Move question ' + n + ' down'),
            el('button', { type: 'button', id: 'q' + i + '-remove', 'data-action': 'remove', 'data-q': i },
                'Remove question ' + n)));
        list.append(el('li', {}, fields));
    });
    $('add-question').disabled = !limits || state.questions.length >= limits.questions;
    changed(false);
    const target = focusId && $(focusId);
    if (target)
        target.focus();
}

function renderLanguages() {
    const list = $('language-list');
    list.textContent = '';
    for (const language of state.languages) {
        list.append(el('li', {}, el('span', { lang: tagOf(language) }, language),
            el('button', { type: 'button', 'data-remove-language': language, disabled: state.languages.length < 2 },
                'Remove ' + language)));
    }
    const select = $('edit-language');
    select.textContent = '';
    for (const language of state.languages)
        select.append(el('option', { value: language, selected: language === state.current }, language));
    const names = $('language-names');
    names.textContent = '';
    for (const name of NAMES.filter((n) => !state.languages.includes(n)))
        names.append(el('option', { value: name }));
}

// After every change: the counters and errors of the fields on show, the
// list of what to fix, the size, and the preview.
function changed(edited) {
    if (edited)
        state.dirty = true;
    const problems = check();
    const shown = new Map();
    // A field that is still empty is not called wrong before one has
    // typed in it or tried to publish; the list below names it anyway.
    for (const problem of problems) {
        if (problem.field && problem.language === state.current
            && (!problem.empty || state.attempted || state.touched.has(problem.language + '/' + problem.field)))
            shown.set(problem.field, problem.text);
    }
    for (const input of document.querySelectorAll('[data-text]')) {
        const id = input.id;
        const error = shown.get(id) || '';
        $(id + '-count').textContent = limits ? input.value.length + ' of ' + limits.text + ' characters' : '';
        $(id + '-error').textContent = error;
        if (error)
            input.setAttribute('aria-invalid', 'true');
        else
            input.removeAttribute('aria-invalid');
    }
    // Built anew each time; whoever stood on it keeps their place.
    const box = $('problems');
    const standing = box.contains(document.activeElement) ? document.activeElement : null;
    const place = standing && (standing.id || standing.dataset.language + '/' + standing.dataset.goto);
    box.textContent = '';
    if (problems.length) {
        const list = el('ul', { class: 'plain' });
        for (const problem of problems) {
            const where = problem.language ? problem.language + ': ' : '';
            list.append(el('li', {}, problem.id
                ? el('button', { type: 'button', 'data-goto': problem.id, 'data-language': problem.language || '' },
                    where + problem.text)
                : where + problem.text));
        }
        box.append(el('h3', { id: 'problems-heading', tabindex: -1 }, 'To fix before publishing (' + problems.length
            + ')'), list);
    }
    if (place) {
        const again = [...box.querySelectorAll('[id], [data-goto]')].find((node) => node.id === place
            || node.dataset.language + '/' + node.dataset.goto === place);
        (again || $('publish')).focus();
    }
    $('publish').disabled = !state.pid || state.busy;
    $('withdraw').disabled = !state.pid || state.busy;
    if (limits) {
        const bytes = new TextEncoder().encode(JSON.stringify(publication())).length;
        $('size').textContent = 'The publication is ' + (bytes / 1024).toFixed(1) + ' KB of the '
            + Math.floor(limits.body / 1024) + ' KB the service takes; ' + state.questions.length + ' of '
            + limits.questions + ' questions.';
        $('question-count').textContent = state.questions.length + ' of ' + limits.questions + ' questions; up to '
            + limits.options + ' options each; texts up to ' + limits.text + ' characters.';
    }
    renderPreview();
}

// ----- The preview -----
function star() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', 'M12 2.5l2.9 6.1 6.6.8-4.9 4.6 1.3 6.6L12 17.3l-5.9 3.3 1.3-6.6-4.9-4.6 6.6-.8z');
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', '#767f90');
    path.setAttribute('stroke-width', '1.6');
    path.setAttribute('stroke-linejoin', 'round');
    svg.append(path);
    return svg;
}

function renderPreview() {
    const language = state.current;
    const texts = DIALOG[language] || DIALOG.English;
    const dialog = el('div', { class: 'dialog', id: 'preview-dialog', dir: isRtl(language) ? 'rtl' : 'ltr',
        lang: tagOf(language) });
    dialog.append(el('div', { class: 'titlebar' }, el('span', { class: 'close', 'aria-hidden': 'true' }, '\u00d7')));
    dialog.append(el('p', { class: 'tip' }, texts.tip));
    const stars = el('div', { class: 'stars', role: 'img', 'aria-label': 'Score row of five stars' });
    for (let i = 0; i < 5; ++i)
        stars.append(star());
    dialog.append(stars);
    state.questions.forEach((q) => {
        const row = el('div', { class: 'qrow' });
        const title = el('p', { class: 'qtitle', dir: 'auto' });
        if (q.required)
            title.append(el('span', { class: 'mark', 'aria-hidden': 'true' }, '*'),
                el('span', { class: 'visually-hidden' }, texts.required + ': '));
        title.append(q.question[language] || '');
        row.append(title);
        if (q.type !== 2 && q.options.length)
            row.append(el('div', { class: 'pills' },
                q.options.map((option) => el('span', { class: 'pill', dir: 'auto' }, option[language] || ''))));
        if (hasBox(q))
            row.append(el('div', { class: q.type === 2 ? 'box tall' : 'box', dir: 'auto' }, q.prompt[language] || ''));
        dialog.append(row);
    });
    dialog.append(el('div', { class: 'bottom' }, el('span', { class: 'submit' }, texts.submit)));
    const preview = $('preview');
    preview.textContent = '';
    preview.append(dialog);
}

// ----- Reading a product -----
// The languages' documents as one editor questionnaire. Kind and flags come
// from English (or the first language that has the question); where another
// language differs, the difference is reported, not dropped unseen.
function adopt(languages, documents) {
    const notes = [];
    const base = documents.English ? 'English' : languages.find((language) => documents[language]);
    const count = Math.max(0, ...languages.map((language) => (documents[language] || []).length));
    const questions = [];
    for (let i = 0; i < count; ++i) {
        const from = documents[base] && documents[base][i] ? base
            : languages.find((language) => documents[language] && documents[language][i]);
        const model = documents[from][i];
        const q = { type: model.type, required: model.required === 1, textbox: model.enable_textbox === 1,
            question: {}, prompt: {}, options: [] };
        for (const language of languages) {
            const doc = documents[language];
            const question = doc && doc[i];
            if (!question) {
                if (doc)
                    notes.push(language + ' has no question ' + (i + 1) + '; its texts are empty.');
                continue;
            }
            if (question.type !== model.type || (question.required || 0) !== (model.required || 0)
                || (question.enable_textbox || 0) !== (model.enable_textbox || 0))
                notes.push(language + ', question ' + (i + 1) + ': kind or flags differ from ' + from + '\'s, which '
                    + 'are kept.');
            q.question[language] = question.question || '';
            q.prompt[language] = question.box_prompt || '';
            (question.options || []).forEach((text, j) => {
                while (q.options.length <= j)
                    q.options.push({});
                q.options[j][language] = text;
            });
        }
        questions.push(q);
    }
    state.languages = languages.slice();
    state.current = languages.includes(state.current) ? state.current : (base || languages[0]);
    state.questions = questions.length ? questions : [blankQuestion()];
    state.dirty = false;
    state.touched = new Set();
    state.attempted = false;
    return notes;
}

async function readList() {
    const list = await call('GET', 'v2/questionnaires');
    if (list.status !== 200 || !list.json || !Array.isArray(list.json.questionnaires))
        throw new Error('The questionnaires could not be listed: ' + reason(list));
    const products = [...new Set(list.json.questionnaires.map((entry) => entry.pid))];
    const known = $('known');
    known.textContent = '';
    if (products.length) {
        known.append(el('p', { class: 'hint', id: 'known-label' }, 'Products with questionnaires:'),
            el('ul', { class: 'plain languages', 'aria-labelledby': 'known-label' }, products.map((pid) =>
                el('li', {}, el('button', { type: 'button', 'data-open': pid }, 'Open product ' + pid)))));
    }
    return list.json.questionnaires;
}

async function openProduct(pid) {
    say('Opening product ' + pid + '\u2026');
    const entries = (await readList()).filter((entry) => entry.pid === pid);
    state.pid = pid;
    state.served = {};
    for (const entry of entries)
        state.served[entry.lang] = entry;
    const languages = entries.map((entry) => entry.lang);
    const documents = {};
    const failed = [];
    for (const language of languages.filter((l) => state.served[l].source !== 'none')) {
        const answer = await call('GET', questionnairePath(language));
        if (answer.status === 200 && answer.json && Array.isArray(answer.json.data))
            documents[language] = answer.json.data;
        else
            failed.push(language + ' (' + reason(answer) + ')');
    }
    if (failed.length) {
        state.pid = null;
        throw new Error('Product ' + pid + ' was not opened: ' + failed.join(', ') + ' could not be read.');
    }
    const notes = languages.length ? adopt(languages, documents) : adopt(['English'], {});
    $('pid').value = String(pid);
    renderLanguages();
    renderQuestions();
    await readVersions();
    const shipped = languages.length ? languages.join(', ') : 'no language yet; starting in English';
    say('Product ' + pid + ' opened: ' + shipped + '.' + (notes.length ? '\n' + notes.join('\n') : ''));
}

// ----- Versions -----
async function readVersions() {
    const box = $('versions');
    let rows = null;
    // What serves each language now, which a withdrawal acts on.
    const entries = (await readList()).filter((entry) => entry.pid === state.pid);
    state.served = {};
    for (const entry of entries)
        state.served[entry.lang] = entry;
    const listed = await call('GET', 'v2/questionnaires/' + state.pid + '/publications');
    if (listed.status === 200 && listed.json && Array.isArray(listed.json.publications)) {
        rows = listed.json.publications.map((p) => ({ label: 'Publication ' + p.publication,
            languages: p.languages || {}, when: p.published_at || '',
            stateText: p.withdrawn_at ? 'withdrawn ' + p.withdrawn_at : 'published' }));
    } else {
        // Without the publications listing: each language's versions by number.
        const newest = Math.max(0, ...entries.map((entry) => entry.versions || 0));
        rows = [];
        for (let version = newest; version >= 1; --version) {
            const languages = {};
            const served = [];
            for (const entry of entries) {
                if ((entry.versions || 0) >= version) {
                    languages[entry.lang] = version;
                    if (entry.version === version)
                        served.push(entry.lang);
                }
            }
            rows.push({ label: 'Version ' + version, languages, when: '',
                stateText: served.length ? 'served in ' + served.join(', ') : 'not served' });
        }
    }
    box.textContent = '';
    if (!rows.length) {
        box.append(el('p', { class: 'hint' }, 'Nothing of product ' + state.pid + ' is published from this service yet.'));
        return;
    }
    const table = el('table', { class: 'versions' }, el('caption', {}, 'Publications of product ' + state.pid
        + ', newest first'),
        el('thead', {}, el('tr', {}, ['Version', 'Languages', 'State', 'Action'].map((name) =>
            el('th', { scope: 'col' }, name)))));
    const body = el('tbody');
    rows.forEach((row, index) => {
        const languages = Object.entries(row.languages).map(([language, version]) => language + ' ' + version)
            .join(', ');
        body.append(el('tr', {}, el('th', { scope: 'row' }, row.label, row.when ? el('br') : null, row.when),
            el('td', {}, languages), el('td', {}, row.stateText),
            el('td', {}, el('button', { type: 'button', 'data-version': index },
                'Open ' + row.label.toLowerCase() + ' in the editor'))));
    });
    table.append(body);
    box.append(table);
    state.versionRows = rows;
}

async function openVersion(row) {
    const documents = {};
    const languages = Object.keys(row.languages);
    for (const language of languages) {
        const answer = await call('GET', questionnairePath(language) + '?version=' + row.languages[language]);
        if (answer.status !== 200 || !answer.json || !Array.isArray(answer.json.data))
            throw new Error(row.label + ' was not opened: ' + language + ' could not be read (' + reason(answer)
                + ').');
        documents[language] = answer.json.data;
    }
    const notes = adopt(languages, documents);
    state.dirty = true;
    renderLanguages();
    renderQuestions();
    say(row.label + ' opened in the editor (' + languages.join(', ') + '). Publish it to serve it again as a new '
        + 'version.' + (notes.length ? '\n' + notes.join('\n') : ''));
}

// ----- Publishing -----
function canonical(value) {
    if (Array.isArray(value))
        return '[' + value.map(canonical).join(',') + ']';
    if (value && typeof value === 'object')
        return '{' + Object.keys(value).sort().map((key) => JSON.stringify(key) + ':' + canonical(value[key]))
            .join(',') + '}';
    return JSON.stringify(value);
}

async function publish() {
    const problems = check();
    if (problems.length) {
        state.attempted = true;
        alarm('Nothing was published: ' + problems.length + ' problem' + (problems.length === 1 ? '' : 's')
            + ' to fix first, listed under Publish.');
        $('problems-heading').focus();
        return;
    }
    if (!$('token').value.trim()) {
        alarm('Nothing was published: enter the access token first.');
        $('token').focus();
        return;
    }
    const body = publication();
    const all = await call('PUT', 'v2/questionnaires/' + state.pid, body, true);
    let versions = {};
    if (all.status === 200 && all.json && all.json.versions) {
        versions = all.json.versions;
    } else if (all.status === 404 || all.status === 405) {
        // A service that publishes one language at a time: one after the
        // other, and on a refusal it says exactly what went out.
        for (const language of state.languages) {
            const one = await call('PUT', questionnairePath(language), body.languages[language], true);
            if (one.status !== 200) {
                const done = Object.keys(versions);
                const rest = state.languages.filter((l) => l !== language && !done.includes(l));
                throw new Error(language + ' was refused: ' + reason(one) + '.'
                    + (done.length ? ' Published already: ' + done.join(', ') + '.' : ' Nothing was published.')
                    + (rest.length ? ' Not sent: ' + rest.join(', ') + '.' : ''));
            }
            versions[language] = one.json.version;
        }
    } else {
        throw new Error('Nothing was published: ' + reason(all));
    }
    // Read back what is served now and compare it with what was sent.
    const differing = [];
    for (const language of state.languages) {
        const back = await call('GET', questionnairePath(language));
        if (back.status !== 200 || !back.json || canonical(back.json.data) !== canonical(body.languages[language].data))
            differing.push(language);
    }
    state.dirty = false;
    await readVersions();
    const list = Object.entries(versions).map(([language, version]) => language + ' version ' + version).join(', ');
    if (differing.length)
        alarm('Published (' + list + '), but what the service serves now differs in ' + differing.join(', ') + '.');
    else
        say('Published: ' + list + '. Read back from the service: the same questions in every language.');
}

async function withdraw() {
    if (!$('token').value.trim()) {
        alarm('Nothing was withdrawn: enter the access token first.');
        $('token').focus();
        return;
    }
    const served = Object.values(state.served).filter((entry) => entry.source === 'database').map((e) => e.lang);
    if (!served.length) {
        alarm('Nothing of product ' + state.pid + ' is published from the database, so nothing can be withdrawn.');
        return;
    }
    const done = [];
    for (const language of served) {
        const answer = await call('DELETE', questionnairePath(language), undefined, true);
        if (answer.status !== 200) {
            await readVersions();
            throw new Error(language + ' was not withdrawn: ' + reason(answer) + '.'
                + (done.length ? ' Withdrawn already: ' + done.join(', ') + '.' : ''));
        }
        done.push(language + (answer.json.source === 'folder' ? ' (its file in the folder serves again)' : ''));
    }
    await readVersions();
    say('Withdrawn: ' + done.join(', ') + '.');
}

// ----- Wiring -----
let confirmed = null;
function guard(text, action) {
    if (!state.dirty)
        return action();
    confirmed = action;
    $('confirm-text').textContent = text + ' would replace changes that are not published.';
    $('confirm').hidden = false;
    $('confirm-no').focus();
}
const run = (work) => Promise.resolve().then(work).catch((e) => alarm(e.message)).finally(() => {
    state.busy = false;
    changed(false);
});
async function busy(work) {
    // The last action's outcome stands until the next one starts.
    $('alert').textContent = '';
    state.busy = true;
    changed(false);
    await run(work);
}

$('confirm-yes').addEventListener('click', () => {
    $('confirm').hidden = true;
    const action = confirmed;
    confirmed = null;
    state.dirty = false;
    if (action)
        action();
});
$('confirm-no').addEventListener('click', () => {
    $('confirm').hidden = true;
    confirmed = null;
    say('Kept your changes.');
});

$('product-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const text = $('pid').value.trim();
    if (!/^[0-9]{1,9}$/.test(text)) {
        $('pid-error').textContent = 'A product id is a number of one to nine digits.';
        $('pid').setAttribute('aria-invalid', 'true');
        $('pid').focus();
        return;
    }
    $('pid-error').textContent = '';
    $('pid').removeAttribute('aria-invalid');
    guard('Opening product ' + Number(text), () => busy(() => openProduct(Number(text))));
});
$('known').addEventListener('click', (event) => {
    const button = event.target.closest('[data-open]');
    if (button)
        guard('Opening product ' + button.dataset.open, () => busy(() => openProduct(Number(button.dataset.open))));
});
$('add-language').addEventListener('click', () => {
    const name = $('new-language').value.trim();
    const problem = limits ? languageNameProblem(name) : 'The limits could not be read.';
    $('new-language-error').textContent = problem;
    if (problem) {
        $('new-language').setAttribute('aria-invalid', 'true');
        $('new-language').focus();
        return;
    }
    $('new-language').removeAttribute('aria-invalid');
    $('new-language').value = '';
    state.languages.push(name);
    state.current = name;
    renderLanguages();
    renderQuestions();
    changed(true);
    say(name + ' added; its texts are shown and previewed now.');
    $('edit-language').focus();
});
$('language-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-remove-language]');
    if (!button)
        return;
    const name = button.dataset.removeLanguage;
    state.languages = state.languages.filter((language) => language !== name);
    if (state.current === name)
        state.current = state.languages[0];
    renderLanguages();
    renderQuestions();
    changed(true);
    say(name + ' removed from this publication; add it again before reloading the page to get its texts back.');
    $('new-language').focus();
});
$('edit-language').addEventListener('change', () => {
    state.current = $('edit-language').value;
    renderQuestions();
});
$('add-question').addEventListener('click', () => {
    state.questions.push(blankQuestion());
    renderQuestions('q' + (state.questions.length - 1) + '-kind');
    changed(true);
});
$('questions').addEventListener('input', (event) => {
    const id = event.target.dataset && event.target.dataset.text;
    if (!id)
        return;
    const match = /^q(\d+)-(question|prompt|o(\d+))$/.exec(id);
    const q = state.questions[Number(match[1])];
    state.touched.add(state.current + '/' + id);
    if (match[2] === 'question')
        q.question[state.current] = event.target.value;
    else if (match[2] === 'prompt')
        q.prompt[state.current] = event.target.value;
    else
        q.options[Number(match[3])][state.current] = event.target.value;
    changed(true);
});
$('questions').addEventListener('change', (event) => {
    const field = event.target.dataset && event.target.dataset.field;
    if (!field)
        return;
    const q = state.questions[Number(event.target.dataset.q)];
    if (field === 'type')
        q.type = Number(event.target.value);
    else if (field === 'required')
        q.required = event.target.checked;
    else
        q.textbox = event.target.checked;
    renderQuestions(event.target.id);
    changed(true);
});
$('questions').addEventListener('click', (event) => {
    const button = event.target.closest('[data-action]');
    if (!button)
        return;
    const i = Number(button.dataset.q);
    const q = state.questions[i];
    let focus = null;
    switch (button.dataset.action) {
    case 'add-option':
        q.options.push({});
        focus = 'q' + i + '-o' + (q.options.length - 1);
        break;
    case 'remove-option':
        q.options.splice(Number(button.dataset.o), 1);
        focus = q.options.length ? 'q' + i + '-o' + Math.min(Number(button.dataset.o), q.options.length - 1)
            : 'q' + i + '-add-option';
        break;
    case 'up':
    case 'down': {
        const j = button.dataset.action === 'up' ? i - 1 : i + 1;
        [state.questions[i], state.questions[j]] = [state.questions[j], state.questions[i]];
        focus = 'q' + j + '-' + button.dataset.action;
        if (!(j > 0 && j < state.questions.length - 1))
            focus = 'q' + j + '-kind';
        break;
    }
    case 'remove':
        state.questions.splice(i, 1);
        focus = state.questions.length ? 'q' + Math.min(i, state.questions.length - 1) + '-kind' : 'add-question';
        break;
    }
    renderQuestions(focus);
    changed(true);
});
$('problems').addEventListener('click', (event) => {
    const button = event.target.closest('[data-goto]');
    if (!button)
        return;
    if (button.dataset.language && button.dataset.language !== state.current) {
        state.current = button.dataset.language;
        renderLanguages();
        renderQuestions();
    }
    const target = $(button.dataset.goto);
    if (target)
        target.focus();
});
// A reload or a closed tab would drop what is not published.
window.addEventListener('beforeunload', (event) => {
    if (state.dirty) {
        event.preventDefault();
        event.returnValue = '';
    }
});
$('publish').addEventListener('click', () => busy(publish));
$('withdraw').addEventListener('click', () => busy(withdraw));
$('versions').addEventListener('click', (event) => {
    const button = event.target.closest('[data-version]');
    if (!button)
        return;
    const row = state.versionRows[Number(button.dataset.version)];
    guard('Opening ' + row.label.toLowerCase(), () => busy(() => openVersion(row)));
});

// No product yet: an empty questionnaire in English, which publishing
// refuses until a product is opened.
state.languages = ['English'];
state.current = 'English';
state.questions = [blankQuestion()];
renderLanguages();
busy(async () => {
    const answer = await call('GET', 'v2/questionnaires/limits');
    if (answer.status !== 200 || !answer.json || !answer.json.limits)
        throw new Error('The limits could not be read from the service (' + reason(answer) + '); reload the page.');
    limits = answer.json.limits;
    renderQuestions();
    await readList();
    document.body.dataset.ready = 'true';
    say('Open a product to edit its questionnaire.');
});
})();
)js";

// Gives the hash in the form a script-src source takes: the raw SHA-256 digest in base64, not in
// hex. A digest is 32 bytes, so the result has 44 characters: ten groups of three bytes give 40,
// and the last two bytes give three more and one "=" of padding. It is worked out from kScript at
// every call, so an edit to the script needs no second edit here, and a hash written down by hand
// could not fall behind.
QByteArray scriptHash()
{
    // The browser hashes exactly what stands between the script tags, so the input here is kScript
    // alone, with the line break it begins with and without the tags. QByteArray(kScript) reads up
    // to the terminating zero, just as the += in html() does, so both work on the same bytes.
    return QCryptographicHash::hash(QByteArray(kScript), QCryptographicHash::Sha256).toBase64();
}

} // namespace

// The result is the same at every call: no product, text or setting of the service is put into the
// page, which is why nothing is escaped here. Whatever varies is fetched by the script once the
// page has loaded. A value inserted into the script at this point would change its bytes, and the
// browser would then refuse to run it under the policy, because scriptHash() covers only the
// constant; a value the script needs has to come from a request or from the markup instead.
QByteArray EditorPage::html()
{
    QByteArray page;
    // The charset stands first in the head because browsers look for it only in the first 1024
    // bytes, and the long style block would push it past them. It also settles how the script's
    // text is decoded before it is hashed, so that characters outside ASCII would match as well.
    // The viewport line makes narrow devices report their real width; without it phones lay the
    // page out on a wide virtual screen, and the max-width rules for 900 and 640 pixels would not
    // take effect there.
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Questionnaire editor</title>\n<style>";
    // The content of a style element is raw text to the HTML parser. Selectors such as
    // "ol.questions > li" therefore go in as they are, since an entity like &gt; would not be
    // decoded, and the style text must not contain its own closing tag, not even in a CSS comment.
    page += kStyle;
    // The body starts without attributes. The script sets data-ready on it once both the limits
    // and the list of questionnaires have been read; if either request fails, the attribute stays
    // absent and an alert shows the reason.
    page += "</style>\n</head>\n<body>";
    // The markup has to come before the script. The script runs as soon as the parser reaches it
    // and attaches its listeners straight away, so with the order reversed a lookup such as the
    // one for confirm-yes would give null, the first addEventListener would throw, and no button
    // on the page would work.
    page += kBody;
    // Nothing may be added after this tag, not even a line break: it would become part of the
    // script's text, the hash in the policy would no longer match, and the browser would show the
    // page without running the script. Attributes on the tag itself do not enter the hash.
    page += "<script>";
    // Field ids are data to the script, not just names. In "q0-o1" the input handler reads
    // question 0 and option 1, and stores the text there under the current language; check()
    // builds the same ids so that a problem can mark its field and move the focus to it.
    // Publishing sends all languages in one PUT and falls back to one PUT per language only on
    // status 404 or 405, so a refusal halfway through that fallback leaves the earlier languages
    // published, and the message lists them. Afterwards every language is read back and compared
    // with what was sent, whatever the order of the keys.
    page += kScript;
    // The closing tag follows the script text directly, for the same reason that nothing follows
    // the opening one. The parser ends the script at the first closing tag it meets, even inside a
    // JavaScript string or comment, so that sequence must not occur in kScript: the rest would
    // show up as page text and the shortened script would miss its hash.
    page += "</script>\n</body>\n</html>\n";
    return page;
}

// Returns the header's value without its name. It has to go out as a response header with the page
// from html(), because browsers ignore frame-ancestors in a meta element. It fits this page alone:
// on another page the inline scripts would be blocked, as their hashes differ. Each call hashes
// the whole script again, with the same result every time.
QByteArray EditorPage::contentSecurityPolicy()
{
    // Whatever has no directive of its own falls back to default-src 'none', so images, web fonts
    // and outside scripts are refused; the preview's stars are therefore built as SVG nodes, and
    // the fonts are installed ones. connect-src 'self' is what lets the script's fetch calls reach
    // the service on the page's own origin. The last three directives do not fall back to
    // default-src and must be spelled out. form-action 'none' does not disturb the product form,
    // whose handler cancels the submission. The single quotes belong to the syntax: the one opened
    // before sha256- is closed by the string after the hash.
    return "default-src 'none'; script-src 'sha256-" + scriptHash()
        + "'; style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
          "frame-ancestors 'none'";
}
