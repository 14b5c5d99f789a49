// Stand-in answers for the picture collections, in their own wire formats.

/** A JSON reply any page may read. */
export const json = (body) => ({
  status: 200,
  headers: { 'Content-Type': 'application/json; charset=utf-8', 'Access-Control-Allow-Origin': '*' },
  body: JSON.stringify(body),
});

/** Wikimedia Commons' API answering every search with one file: its thumbnail, page and `extmetadata`. */
export function commonsWithFile({ title, thumburl, descriptionurl, extmetadata }) {
  return {
    routes: [
      {
        method: 'GET',
        path: '/w/api.php',
        responses: [json({ batchcomplete: '', query: { pages: { '-1': { ns: 6, title, index: 1, imageinfo: [{ thumburl, descriptionurl, extmetadata }] } } } })],
      },
    ],
  };
}
